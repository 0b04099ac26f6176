// The subject segmentation and studio backdrop engines, each run as a child process of this
// program so that its peak memory (the decoded input included) is what wait4 reports for it:
//
//   contiguous colour key on a 50 MP product shot (JPEG): peak within 16 bytes per pixel + 64 MiB.
//   autoAI on a 24 MP photo (a tuning photo enlarged): peak within 3 bitmaps + 128 MiB; time printed.
//   load + composite + PNG of a 24 MP cut-out subject on the 2880x1800 "appstore" canvas
//       (transparent backdrop, no shadow), against `vips resize` + `vips composite2` writing the
//       PNG with the same scale and placement. Goal: within 1.5x the time.
//
// The backdrop sides run in alternating pairs (see BenchSupport.hpp). QUIL_BENCH_PAIRS sets the
// number of pairs and of runs of the other two workloads (default 3).
//
// Cut-out quality on twenty-two sets of real photographs, each photo against the mask drawn for it:
// Tests/Fixtures/segmentation, the set the rules were tuned on; Tests/Fixtures/segmentation-heldout,
// which no rule was changed for; Tests/Fixtures/segmentation-heldout2, collected after the rules
// were final; Tests/Fixtures/segmentation-heldout3, collected fresh while they were being
// reworked; Tests/Fixtures/segmentation-heldout4, collected while they were being reworked on
// the other three; Tests/Fixtures/segmentation-heldout5, collected while they were being
// reworked on all four; Tests/Fixtures/segmentation-heldout6, collected while they were being
// reworked on all five; Tests/Fixtures/segmentation-heldout7, collected after all six had been
// looked at; Tests/Fixtures/segmentation-heldout8, collected after all seven had been looked at;
// Tests/Fixtures/segmentation-heldout9, collected after all eight had been looked at;
// Tests/Fixtures/segmentation-heldout10, collected after all nine had been looked at;
// Tests/Fixtures/segmentation-heldout11, collected after all ten had been looked at;
// Tests/Fixtures/segmentation-heldout12, collected after all eleven had been looked at;
// Tests/Fixtures/segmentation-heldout13, collected after all twelve had been looked at;
// Tests/Fixtures/segmentation-heldout14, collected after all thirteen had been looked at;
// Tests/Fixtures/segmentation-heldout15, collected after all fourteen had been looked at;
// Tests/Fixtures/segmentation-heldout16, collected after all fifteen had been looked at;
// Tests/Fixtures/segmentation-heldout17, collected after all sixteen had been looked at;
// Tests/Fixtures/segmentation-heldout18, collected after all seventeen had been looked at;
// Tests/Fixtures/segmentation-heldout19, collected after all eighteen had been looked at;
// Tests/Fixtures/segmentation-heldout20, collected after all nineteen had been looked at;
// Tests/Fixtures/segmentation-heldout21, collected after all twenty had been looked at;
// Tests/Fixtures/segmentation-heldout22, collected after all twenty-one had been looked at;
// Tests/Fixtures/segmentation-heldout23, collected after all twenty-two had been looked at;
// Tests/Fixtures/segmentation-heldout24, collected after all twenty-three had been looked at;
// Tests/Fixtures/segmentation-heldout25, collected after all twenty-four had been looked at;
// Tests/Fixtures/segmentation-heldout26, collected after all twenty-five had been looked at;
// Tests/Fixtures/segmentation-heldout27, collected after all twenty-six had been looked at; and
// Tests/Fixtures/segmentation-heldout28, collected after all twenty-seven had been looked at
// (the groups of people each people.txt marks left out). Per photo the overlap
// (intersection over union, marked-out parts left aside) and time of the foreground request
// (deciding with the packaged object detector when the build has it; "none" when it is not
// confident of a subject, which sends autoAI on to its fallbacks), of the
// whole autoAI mask ("none" when it refuses), and of plain OpenCV GrabCut from a central box (the
// middle 80 % of each side, five iterations); per set how many each gets right (>= 0.8), its wrong
// successes (any other answer), its refusals, and what it cut from the photos without a subject
// (named in each folder's no-subject.txt); with the detector, the rule that refused the foreground
// request's answer, where it refused (--cutout-features gives it too, with the overlap of the cut
// the checks every answer passes refused, so refusals can be scored check by check), and with the
// salient object network, its cut's share of the picture, how unsure its map is and how far the cut
// agrees with the other rules' answer or the closest cut they refused ("confirmed" where the map
// answered in their place; the cut saved
// as NAME-salient.png and the map itself as NAME-map.png, beside the cut refused and GrabCut's from
// the central box), and where none of those was confirmed or the rules' answer parts ways with the
// map, the map's cut redrawn along the photo's edges: its overlap with the drawn mask, the signals
// it is given by (its bounds against the main object's box among them) and "given" where it
// answered (saved as NAME-redrawn.png; where it took the place of the rules' own answer, that
// answer's overlap, saved as NAME-replaced.png); where it answers, the main object's score and the share of
// the answer outside its box; the main object's class, score and box (shares of the picture).
// Then the person request on every photo of every set
// (the tuning set with Tests/Fixtures/segmentation-people beside it: people with turned or hidden
// faces, and animals the person network marks; the later held-out sets' people are those their
// people.txt names), by the packaged person network (with the object detector's people
// when the build has it) and by the classical detectors.
// --people-signals prints, per photo of those sets, the signals the person rules decide by and the
// truth, as a table bench/person_rules_left_out.py chooses the rules on, leaving one set out at a
// time; and what the request would answer, and how well, with other boxes taken for sure people:
// the large ones passed over as no one's (taken for animals as much as for people), or, where the
// detector is sure of nobody, a row of boxes about as tall as each other scored at least 0.25,
// 0.30, 0.35 or 0.40. --people-masks prints the same table for the photos with a drawn mask of
// their people only and leaves out those other boxes (about a quarter of the time), to weigh a
// change to how people's masks are made on every seen set. QUIL_BENCH_MASKS=<folder> also writes
// every mask there as PNG, to be looked at (with --cutout-features every candidate cut too, to weigh
// new signals on; with --people-signals and --people-masks the mask the rules would give, as
// <set>--<photo>.png). Last, the packaged
// object detection network's time per photo on the tuning set (reading the network apart), and
// its best box per photo (with QUIL_BENCH_BOXES, every box it scored at least 0.25).
//
//   build/bench/SegmentationBench
//   build/bench/SegmentationBench --make-fixtures <folder>
//   build/bench/SegmentationBench --colour-key <jpg> | --auto <jpg> | --backdrop <png> <output png>
//   build/bench/SegmentationBench --cutouts <fixtures folder> [<masks folder>]
//   build/bench/SegmentationBench --auto-answers <fixtures folder> [<masks folder>]
//   build/bench/SegmentationBench --people <fixtures folder> [<masks folder>]
//   build/bench/SegmentationBench --people-of <one set's folder> [<masks folder>]
//   build/bench/SegmentationBench --people-signals <fixtures folder> [least score taken as sure]
//   build/bench/SegmentationBench --people-masks <fixtures folder>
//   build/bench/SegmentationBench --detect <fixtures folder>
//   build/bench/SegmentationBench --person-tiles <one set's folder> [tile side] [region margin] > <set>-tiles.tsv
//   build/bench/SegmentationBench --weak-person-crops <fixtures folder> > weak-crops.tsv
//   build/bench/SegmentationBench --seen-close <fixtures folder> > seen-close.tsv
//   build/bench/SegmentationBench --cutout-features <one set's folder> > <set>.tsv
//   build/bench/SegmentationBench --opened-holes <one set's folder> > <set>-holes.tsv
//   build/bench/SegmentationBench --cuts-before-checks <one set's folder> > <set>-given.tsv
//   build/bench/SegmentationBench --beside-people <one set's folder> > <set>-people.tsv
//   build/bench/SegmentationBench --verdicts <one set's folder> [photo...] > <set>-verdicts.tsv
//   python3 bench/cutout-rules.py <set>.tsv...   (the rules chosen leaving one set out at a time)
// --verdicts ends each row with the map's redrawn cut wherever it was drawn, given or not: its
// overlap with the drawn mask and the signals the rules weigh it by (with QUIL_BENCH_MASKS, saved as
// <set>-<photo>-redrawn.png), so a rule on them is weighed on every photo without running again.

#include "BenchSupport.hpp"

#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilStudioBackdropEngine.hpp"
#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilImageCore/detail/CutoutCandidates.hpp"
#include "QuilImageCore/detail/ObjectDetector.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"
#include "QuilImageCore/detail/PersonNetwork.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <tuple>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/dnn.hpp>

namespace {

namespace fs = std::filesystem;
using namespace quilimage;
using vips::VImage;

constexpr int kKeyWidth = 8660, kKeyHeight = 5774;  // 50 MP
constexpr int kPhotoWidth = 6000, kPhotoHeight = 4000; // 24 MP
constexpr int kCanvasWidth = 2880, kCanvasHeight = 1800;

std::optional<quilbench::ScratchFolder> scratch;

// An ellipse filling `width` x `height`, 255 inside and 0 outside, one band.
VImage ellipseMask(int width, int height) {
    VImage xy = VImage::xyz(width, height);
    // Centred between the middle pixels, so the outermost rows and columns are touched.
    VImage dx = (xy[0] - (width - 1) / 2.0) / (width / 2.0);
    VImage dy = (xy[1] - (height - 1) / 2.0) / (height / 2.0);
    return (dx * dx + dy * dy) < 1.0;
}

void makeFixtures(const fs::path& folder) {
    const fs::path texture = folder / "texture.png";
    quilbench::makeTexture(texture, kPhotoWidth, kPhotoHeight);

    // A product shot: the textured product on a studio white that the contiguous key removes,
    // with a white label inside the product that it must keep.
    {
        VImage product = VImage::new_from_file(texture.c_str())
                             .resize(1.001 * kKeyWidth / kPhotoWidth,
                                     VImage::option()->set("vscale", 1.001 * kKeyHeight / kPhotoHeight))
                             .crop(0, 0, kKeyWidth, kKeyHeight);
        VImage inside = ellipseMask(kKeyWidth * 6 / 10, kKeyHeight * 7 / 10)
                            .embed(kKeyWidth * 2 / 10, kKeyHeight * 15 / 100, kKeyWidth, kKeyHeight);
        VImage label = ellipseMask(kKeyWidth / 10, kKeyHeight / 10)
                           .embed(kKeyWidth * 45 / 100, kKeyHeight * 45 / 100, kKeyWidth, kKeyHeight);
        VImage white = VImage::black(kKeyWidth, kKeyHeight, VImage::option()->set("bands", 3)) + 255;
        inside.ifthenelse(label.ifthenelse(white, product), white)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .jpegsave((folder / "product-50mp.jpg").c_str(), VImage::option()->set("Q", 92));
    }

    // A photograph: a real one of the tuning set (a robin on its perch) enlarged to 24 MP, so
    // autoAI takes its whole way (the object detector finds the bird, then the cut-out is searched
    // and refined); a drawn shape on a texture is no object, and autoAI would refuse it at once.
    VImage::new_from_file((fs::path(QUIL_SEGMENTATION_FIXTURES) / "robin.jpg").c_str())
        .thumbnail_image(kPhotoWidth, VImage::option()->set("height", kPhotoHeight)->set("size", VIPS_SIZE_FORCE))
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave((folder / "photo-24mp.jpg").c_str(), VImage::option()->set("Q", 92));

    // A cut-out subject: the texture inside an ellipse touching every edge, clear outside.
    VImage::new_from_file(texture.c_str())
        .bandjoin(ellipseMask(kPhotoWidth, kPhotoHeight))
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave((folder / "subject-24mp.png").c_str(), VImage::option()->set("compression", 1));

    // The reference's empty canvas, made once (a cost only our side pays).
    (VImage::black(kCanvasWidth, kCanvasHeight, VImage::option()->set("bands", 4)))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .vipssave((folder / "canvas.v").c_str());
    fs::remove(texture);
}

// The photos with people that a folder's `people.txt` names, one a line; "group" after a name marks
// several people, which is no single subject for a cut-out, and "aside" a person beside the
// photo's subject, whose drawn mask is the subject's and not theirs. A folder without the file has
// none.
struct PeopleList {
    std::vector<std::string> all, groups, aside;
};

PeopleList peopleOf(const fs::path& folder) {
    PeopleList list;
    if (!fs::exists(folder / "people.txt")) return list;
    std::istringstream lines(quilbench::readText(folder / "people.txt"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, mark;
        if (!(words >> name)) continue;
        list.all.push_back(name);
        if (words >> mark && mark == "group") list.groups.push_back(name);
        if (mark == "aside") list.aside.push_back(name);
    }
    return list;
}

// The photographs of a folder that have a drawn mask, groups of people left out, and those its
// `no-subject.txt` names, in a fixed order.
std::vector<std::string> cutoutPhotos(const fs::path& folder) {
    const auto groups = peopleOf(folder).groups;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".jpg" && fs::exists(folder / (stem + "-mask.png")) &&
            std::find(groups.begin(), groups.end(), stem) == groups.end()) {
            names.push_back(stem);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> photosWithoutSubject(const fs::path& folder) {
    std::vector<std::string> names;
    std::istringstream lines(quilbench::readText(folder / "no-subject.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

// The photos with a subject, then those without: every photo the cut-out tables have a row for.
std::vector<std::string> everyCutoutPhoto(const fs::path& folder) {
    auto names = cutoutPhotos(folder);
    const auto without = photosWithoutSubject(folder);
    names.insert(names.end(), without.begin(), without.end());
    return names;
}

// autoAI as the tables ask it: an unfeathered mask, the colour key on white.
QuilSegmentationSettings autoAIForTables() {
    return QuilSegmentationSettings{.mode = QuilSegmentationMode::autoAI, .edgeFeather = 0,
                                    .colorKeyTarget = QuilRGBAColor::white, .colorKeyTolerance = 0.1,
                                    .colorKeyContiguous = true};
}

// One band of a bitmap (0 = red of an RGBA bitmap) as an 8-bit matrix.
cv::Mat bandOf(const QuilBitmap& bitmap, int band) {
    cv::Mat rgba(bitmap.height(), bitmap.width(), CV_8UC4, const_cast<std::uint8_t*>(bitmap.data()));
    cv::Mat out;
    cv::extractChannel(rgba, out, band);
    return out;
}

// Intersection over union of `mask` (>= 128 is subject) with the drawn mask, its 128 parts left out.
double overlap(const cv::Mat& mask, const cv::Mat& drawn) {
    const cv::Mat counted = (drawn == 0) | (drawn == 255);
    const cv::Mat ours = (mask >= 128) & counted, theirs = drawn == 255;
    const double joined = cv::countNonZero(ours | theirs);
    return joined > 0 ? cv::countNonZero(ours & theirs) / joined : 1;
}

void saveMask(const QuilImageCodecEngine& codec, const cv::Mat& mask, const fs::path& file) {
    auto bitmap = QuilBitmap::make(mask.cols, mask.rows);
    for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
            std::uint8_t* p = bitmap->mutableData() + (std::size_t(y) * mask.cols + x) * 4;
            p[0] = p[1] = p[2] = mask.at<std::uint8_t>(y, x);
            p[3] = 255;
        }
    }
    codec.write(bitmap, file, {.format = QuilImageOutputFormat::png});
}

// The person request on every photo of a set, by the packaged network (when the build has it) and
// by the classical detectors: the overlap with the drawn mask where a person has one ("found"
// where none is drawn, "none" where nobody was found), how many people were found with an overlap
// of at least 0.8, and on how many photos without people someone was found anyway.
void printPeopleOfSet(const QuilImageCodecEngine& codec, const char* title, const fs::path& folder,
                      const std::vector<std::string>& withPeople, const std::optional<fs::path>& masks,
                      const std::vector<std::string>& aside = {}) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".jpg") {
            names.push_back(stem);
        }
    }
    std::sort(names.begin(), names.end());
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    struct Way {
        const char* name;
        QuilClassicalSubjectSegmenter segmenter;
        int right = 0, found = 0, wrong = 0;
    };
    std::vector<Way> ways;
    if (packaged) {
        ways.push_back({"network", QuilClassicalSubjectSegmenter(fs::path("/nonexistent-models"), packaged)});
    }
    ways.push_back({"classical", QuilClassicalSubjectSegmenter(fs::path("/nonexistent-models"), std::nullopt)});
    std::printf("\nperson request, %s:\n%-20s", title, "photo");
    for (const Way& way : ways) {
        std::printf(" %18s", way.name);
    }
    std::printf("\n");
    for (const std::string& name : names) {
        const bool person = std::find(withPeople.begin(), withPeople.end(), name) != withPeople.end();
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        std::printf("%-20s", (name + (person ? " *" : "")).c_str());
        for (Way& way : ways) {
            const auto started = std::chrono::steady_clock::now();
            const auto mask = way.segmenter.people(*photo);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            char text[48] = "none";
            if (mask) {
                const cv::Mat values(mask->height, mask->width, CV_8U, const_cast<std::uint8_t*>(mask->values.data()));
                way.found += person;
                way.wrong += !person;
                const bool drawnIsTheirs = std::find(aside.begin(), aside.end(), name) == aside.end();
                if (const fs::path drawn = folder / (name + "-mask.png"); person && drawnIsTheirs && fs::exists(drawn)) {
                    const double value = overlap(values, bandOf(*codec.loadCGImage(drawn), 0));
                    way.right += value >= 0.8;
                    std::snprintf(text, sizeof text, "%.3f", value);
                } else {
                    std::snprintf(text, sizeof text, person ? "found" : "WRONG %.0f %%",
                                  100.0 * cv::countNonZero(values >= 128) / double(values.total()));
                }
                if (masks) saveMask(codec, values, *masks / (name + "-person-" + way.name + ".png"));
            }
            std::printf(" %10s %5.2f s", text, seconds);
        }
        std::printf("\n");
    }
    std::printf("%-20s", "people found");
    for (const Way& way : ways) {
        std::printf(" %11d of %-4zu", way.found, withPeople.size());
    }
    std::printf("\n%-20s", "  overlap >= 0.8");
    for (const Way& way : ways) {
        std::printf(" %18d", way.right);
    }
    std::printf("  (of those with a drawn mask)\n%-20s", "wrong finds");
    for (const Way& way : ways) {
        std::printf(" %11d of %-4zu", way.wrong, names.size() - withPeople.size());
    }
    std::printf("  (photos without people; * marks photos with people)\n");
}

// The person request's photo sets: the tuning set and its person photos, and the held-out sets
// beside them (each set's people as its people.txt names them, where the list is not given here).
struct PersonSet {
    const char* title;
    std::string name;
    std::optional<std::vector<std::string>> people;
};

std::vector<PersonSet> personSets(const fs::path& folder) {
    return {
        {"tuning set", folder.filename().string(), std::vector<std::string>{"astronaut", "footballer"}},
        {"tuning set, person photos", "segmentation-people", std::vector<std::string>{"mariachis", "stage-play"}},
        {"held-out set", "segmentation-heldout", std::vector<std::string>{"didgeridoo-player"}},
        {"second held-out set", "segmentation-heldout2", std::nullopt},
        {"third held-out set", "segmentation-heldout3", std::nullopt},
        {"fourth held-out set", "segmentation-heldout4", std::nullopt},
        {"fifth held-out set", "segmentation-heldout5", std::nullopt},
        {"sixth held-out set", "segmentation-heldout6", std::nullopt},
        {"seventh held-out set", "segmentation-heldout7", std::nullopt},
        {"eighth held-out set", "segmentation-heldout8", std::nullopt},
        {"ninth held-out set", "segmentation-heldout9", std::nullopt},
        {"tenth held-out set", "segmentation-heldout10", std::nullopt},
        {"eleventh held-out set", "segmentation-heldout11", std::nullopt},
        {"twelfth held-out set", "segmentation-heldout12", std::nullopt},
        {"thirteenth held-out set", "segmentation-heldout13", std::nullopt},
        {"fourteenth held-out set", "segmentation-heldout14", std::nullopt},
        {"fifteenth held-out set", "segmentation-heldout15", std::nullopt},
        {"sixteenth held-out set", "segmentation-heldout16", std::nullopt},
        {"seventeenth held-out set", "segmentation-heldout17", std::nullopt},
        {"eighteenth held-out set", "segmentation-heldout18", std::nullopt},
        {"nineteenth held-out set", "segmentation-heldout19", std::nullopt},
        {"twentieth held-out set", "segmentation-heldout20", std::nullopt},
        {"twenty-first held-out set", "segmentation-heldout21", std::nullopt},
        {"twenty-second held-out set", "segmentation-heldout22", std::nullopt},
        {"twenty-third held-out set", "segmentation-heldout23", std::nullopt},
        {"twenty-fourth held-out set", "segmentation-heldout24", std::nullopt},
        {"twenty-fifth held-out set", "segmentation-heldout25", std::nullopt},
        {"twenty-sixth held-out set", "segmentation-heldout26", std::nullopt},
        {"twenty-seventh held-out set", "segmentation-heldout27", std::nullopt},
        {"twenty-eighth held-out set", "segmentation-heldout28", std::nullopt},
    };
}

// The person sets beside the tuning set `folder` when they are there; only the set in the folder
// named `only` when one is given.
int printPeople(const QuilImageCodecEngine& codec, const fs::path& folder, const std::optional<fs::path>& masks,
                const std::optional<std::string>& only = std::nullopt) {
    bool printed = false;
    for (const PersonSet& set : personSets(folder)) {
        const fs::path at = set.name == folder.filename().string() ? folder : folder.parent_path() / set.name;
        if ((only && *only != set.name) || !fs::is_directory(at)) continue;
        const PeopleList listed = peopleOf(at);
        printPeopleOfSet(codec, set.title, at, set.people.value_or(listed.all), masks, listed.aside);
        printed = true;
    }
    if (!printed) {
        std::fprintf(stderr, "no photo set named %s beside %s\n", only.value_or("").c_str(), folder.c_str());
        return 1;
    }
    return 0;
}

// One row per photo of every person set (tab-separated, a header first): the truth (whether it
// shows people, the overlap of today's answer and of the mask the rules would give if they let it
// answer, where a mask is drawn for them) and every signal the person request decides by or could:
// the detector's people, the network's marks on the sure boxes or its two looks at the whole, the
// mask's share of the frame, its share in skin colours, a face in it; last, the rule that refused
// the answer ("-" where it answers), so a person missed is traced to the stage that dropped them.
// Rules are chosen on this table, set by set, without running the networks again. `sureFrom`,
// when given, makes the detector's people scored at least that sure ones where it is sure of
// nobody, to measure what the network makes of the region round each when no sure box leads it
// there. `drawnOnly`: only the photos with a drawn mask of their people, without the answers with
// other boxes taken for sure.
int printPersonSignals(const QuilImageCodecEngine& codec, const fs::path& folder,
                       std::optional<double> sureFrom = std::nullopt, bool drawnOnly = false) {
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!packaged || !detail::PersonNetwork::presentIn(*packaged)) {
        std::fprintf(stderr, "the build has no packaged person network\n");
        return 1;
    }
    detail::OpenCVRuntime::ensureConfigured();
    std::printf("set\tphoto\tperson\tdrawn\tanswered\toverlap\tpermissive_overlap\tseconds\tlooked\tdetector_sure"
                "\tboxes\tsure_boxes\tbest_score\tanimal\tlargest_sure_box\tfrom_boxes\tkept_sure\tleast_unsure"
                "\tmost_marked_of_box\tlook_share\tlook_agreement\tface_in_looks\tmask_share\tskin_share"
                "\tface_in_mask\tface_score_in_mask\tanimal_like\tanimal_like_score\trevived_answered\trevived_overlap"
                "\trevived_face\tgroup25\tgroup25_answered\tgroup25_overlap\tgroup30\tgroup30_answered\tgroup30_overlap"
                "\tgroup35\tgroup35_answered\tgroup35_overlap\tgroup40\tgroup40_answered\tgroup40_overlap"
                "\thatching\trefused_by\n");
    for (const PersonSet& set : personSets(folder)) {
        const fs::path at = set.name == folder.filename().string() ? folder : folder.parent_path() / set.name;
        if (!fs::is_directory(at)) continue;
        const PeopleList listed = peopleOf(at);
        const std::vector<std::string> withPeople = set.people.value_or(listed.all);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(at)) {
            if (entry.path().extension() == ".jpg") names.push_back(entry.path().stem().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const bool person = std::find(withPeople.begin(), withPeople.end(), name) != withPeople.end();
            const bool aside = std::find(listed.aside.begin(), listed.aside.end(), name) != listed.aside.end();
            const fs::path drawnFile = at / (name + "-mask.png");
            const bool drawn = person && !aside && fs::exists(drawnFile);
            if (drawnOnly && !drawn) continue;
            const auto photo = codec.loadCGImage(at / (name + ".jpg"));
            const auto started = std::chrono::steady_clock::now();
            detail::DetectedPeople detected = detail::peopleTheDetectorSees(*packaged, *photo);
            if (sureFrom && !detected.sureOfSomeone) {
                for (detail::DetectedPerson& one : detected.people) {
                    one.sure = one.score >= *sureFrom;
                    detected.sureOfSomeone = detected.sureOfSomeone || one.sure;
                }
            }
            detail::PersonEvidence evidence;
            const auto answer = detail::PersonNetwork::people(*packaged, *photo, detected, &evidence);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            double overlapNow = -1, overlapIfAnswered = -1;
            if (drawn) {
                const cv::Mat theirs = bandOf(*codec.loadCGImage(drawnFile), 0);
                if (answer) {
                    overlapNow = overlap(cv::Mat(answer->height, answer->width, CV_8U,
                                                 const_cast<std::uint8_t*>(answer->values.data())),
                                         theirs);
                }
                overlapIfAnswered = evidence.mask.empty() ? 0 : overlap(evidence.mask, theirs);
            }
            if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && !evidence.mask.empty()) {
                saveMask(codec, evidence.mask, fs::path(masks) / (set.name + "--" + name + ".png"));
            }
            // What the request would answer, and how well, with other boxes taken for sure people.
            const auto answerWith = [&](const detail::DetectedPeople& other, double& overlapOf, double& faceScore) {
                detail::PersonEvidence more;
                const auto again = detail::PersonNetwork::people(*packaged, *photo, other, &more);
                faceScore = more.faceScoreInMask;
                overlapOf = -1;
                if (drawn && again) {
                    overlapOf = overlap(cv::Mat(again->height, again->width, CV_8U,
                                                const_cast<std::uint8_t*>(again->values.data())),
                                        bandOf(*codec.loadCGImage(drawnFile), 0));
                }
                return bool(again);
            };
            // The large boxes passed over as no one's, taken back as sure people also taken for animals.
            bool revived = false;
            double revivedOverlap = -1, revivedFace = 0, animalLikeScore = 0;
            if (!drawnOnly && !detected.animalLike.empty()) {
                detail::DetectedPeople with = detected;
                for (const detail::DetectedPerson& one : detected.animalLike) {
                    animalLikeScore = std::max(animalLikeScore, one.score);
                    with.people.push_back(one);
                }
                with.sureOfSomeone = true;
                revived = answerWith(with, revivedOverlap, revivedFace);
            }
            // Where it is sure of nobody: the largest row of boxes scored at least `floor`, each about
            // as tall as one beside it, taken for sure people.
            std::string groups;
            for (const double floor : {0.25, 0.3, 0.35, 0.4}) {
                std::vector<std::size_t> group;
                for (std::size_t i = 0; i < detected.people.size(); ++i) {
                    const auto& a = detected.people[i].box;
                    if (detected.people[i].score < floor) continue;
                    std::vector<std::size_t> beside{i};
                    for (std::size_t j = 0; j < detected.people.size(); ++j) {
                        const auto& b = detected.people[j].box;
                        if (j == i || detected.people[j].score < floor) continue;
                        const double ratio = b.height / a.height;
                        const double rows = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
                        if (ratio >= 0.75 && ratio <= 1 / 0.75 && rows >= 0.5 * std::min(a.height, b.height))
                            beside.push_back(j);
                    }
                    if (beside.size() > group.size()) group = beside;
                }
                bool grouped = false;
                double groupOverlap = -1, groupFace = 0;
                if (!drawnOnly && !detected.sureOfSomeone && group.size() >= 2) {
                    detail::DetectedPeople with = detected;
                    for (const std::size_t i : group) with.people[i].sure = true;
                    with.sureOfSomeone = true;
                    grouped = answerWith(with, groupOverlap, groupFace);
                }
                char cell[64];
                std::snprintf(cell, sizeof cell, "\t%zu\t%d\t%.3f", group.size(), int(grouped), groupOverlap);
                groups += cell;
            }
            int sure = 0;
            double best = 0, largest = 0;
            bool animal = false;
            for (const detail::DetectedPerson& one : detected.people) {
                sure += one.sure;
                best = std::max(best, one.score);
                animal = animal || one.alsoAnimal;
                if (one.sure) largest = std::max(largest, one.box.area() / (double(photo->width()) * photo->height()));
            }
            // The signals the rules compare with thresholds keep six places: rounded to three, a
            // share just above a bound reads as on it, and the table no longer gives the answer.
            std::printf("%s\t%s\t%d\t%d\t%d\t%.3f\t%.3f\t%.2f\t%d\t%d\t%zu\t%d\t%.6f\t%d\t%.6f\t%d\t%d\t%.6f\t%.6f\t%.6f"
                        "\t%.6f\t%d\t%.6f\t%.6f\t%d\t%.6f\t%zu\t%.6f\t%d\t%.3f\t%.6f%s\t%.6f\t%s\n",
                        set.name.c_str(), name.c_str(), int(person), int(drawn), int(bool(answer)), overlapNow,
                        overlapIfAnswered, seconds, int(detected.looked), int(detected.sureOfSomeone),
                        detected.people.size(), sure, best, int(animal), largest, int(evidence.fromBoxes),
                        evidence.keptSure, evidence.leastUnsure, evidence.mostMarkedOfBox, evidence.lookShare,
                        evidence.lookAgreement, int(evidence.faceInLooks), evidence.maskShare, evidence.skinShare,
                        int(evidence.faceInMask), evidence.faceScoreInMask, detected.animalLike.size(), animalLikeScore,
                        int(revived), revivedOverlap, revivedFace, groups.c_str(), evidence.hatching,
                        *evidence.refusedBy ? evidence.refusedBy : "-");
            std::fflush(stdout);
        }
    }
    return 0;
}

// What one request made of a set: right (overlap >= 0.8), wrong successes (any other answer, and
// any answer on a photo without a subject) and refusals.
struct Tally {
    int right = 0;
    int wrong = 0;
    int refused = 0;
    int wrongWithoutSubject = 0;

    // The cell of the table for one answer: its overlap, "none", or on a photo without a subject
    // the share of the picture taken.
    std::string add(const std::optional<cv::Mat>& mask, const std::optional<cv::Mat>& drawn) {
        char text[32];
        if (!mask || cv::countNonZero(*mask >= 128) == 0) {
            refused += drawn.has_value();
            return "none";
        }
        if (!drawn) {
            ++wrongWithoutSubject;
            std::snprintf(text, sizeof text, "%.0f%% cut", 100.0 * cv::countNonZero(*mask >= 128) / double(mask->total()));
            return text;
        }
        const double value = overlap(*mask, *drawn);
        (value >= 0.8 ? right : wrong) += 1;
        std::snprintf(text, sizeof text, "%.3f", value);
        return text;
    }
};

// Auto Subject's answer as a mask, none where it finds no subject; saved as NAME-auto.png when asked.
std::optional<cv::Mat> autoSubjectMask(const QuilImageCodecEngine& codec, const QuilSubjectSegmentationEngine& engine,
                                       const QuilBitmap::Ptr& photo, const QuilSegmentationSettings& settings,
                                       const std::optional<fs::path>& masks, const std::string& name) {
    try {
        cv::Mat mask = bandOf(*engine.generateSubjectMask(photo, settings), 0);
        if (masks) saveMask(codec, mask, *masks / (name + "-auto.png"));
        return mask;
    } catch (const QuilImageCoreError& error) {
        if (error.kind() != QuilImageCoreError::Kind::noForegroundSubject) throw;
    }
    return std::nullopt;
}

int printCutouts(const QuilImageCodecEngine& codec, const fs::path& folder, const std::optional<fs::path>& masks) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    const QuilClassicalSubjectSegmenter segmenter(fs::path("/nonexistent-models"));
    const QuilSubjectSegmentationEngine engine(std::make_shared<QuilClassicalSubjectSegmenter>(fs::path("/nonexistent-models")));
    const QuilSegmentationSettings settings = autoAIForTables();
    std::printf("%-18s %18s %18s %18s  %s\n", "photo", "foreground request", "autoAI mask", "GrabCut centre box",
                "refused by");
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    const bool detector = packaged && detail::ObjectDetector::presentIn(*packaged);
    Tally tallies[3];
    // QUIL_BENCH_FOREGROUND_ONLY: the foreground request's column alone, a third of the time, to
    // weigh a change of its rules on many sets.
    const bool foregroundOnly = std::getenv("QUIL_BENCH_FOREGROUND_ONLY") != nullptr;
    const auto withSubject = cutoutPhotos(folder);
    auto names = withSubject;
    const auto without = photosWithoutSubject(folder);
    names.insert(names.end(), without.begin(), without.end());
    for (const std::string& name : names) {
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        std::optional<cv::Mat> drawn;
        if (fs::exists(folder / (name + "-mask.png"))) {
            drawn = bandOf(*codec.loadCGImage(folder / (name + "-mask.png")), 0);
        }

        // With the detector, its rules' answer as the segmenter gives it, and the rule that refused.
        auto started = Clock::now();
        std::optional<cv::Mat> foundMask;
        std::string refusedBy = "-";
        if (detector) {
            detail::ForegroundVerdict verdict = detail::foregroundVerdict(*photo, *packaged);
            foundMask = std::move(verdict.answer);
            if (!foundMask) refusedBy = verdict.refusedBy;
            if (foundMask && verdict.mainScore >= 0) {
                char box[64];
                std::snprintf(box, sizeof box, "main box %.2f, %.2f outside", verdict.mainScore, verdict.outsideMainBox);
                refusedBy = box;
            }
            if (verdict.mainScore >= 0) {
                char box[128];
                std::snprintf(box, sizeof box, " [main %s %.2f box %.3f %.3f %.3f %.3f]", verdict.mainClass.c_str(),
                              verdict.mainScore, verdict.mainBox.x, verdict.mainBox.y, verdict.mainBox.width,
                              verdict.mainBox.height);
                refusedBy += box;
            }
            if (verdict.salient) {
                char signals[96];
                std::snprintf(signals, sizeof signals, " (salient: share %.2f, unsure %.2f, agreement %.2f)",
                              verdict.salientShare, verdict.salientDiffuse, verdict.salientAgreement);
                refusedBy += signals;
                if (verdict.salientConfirmed) refusedBy += " confirmed";
                if (verdict.salientRefined) {
                    char truth[16] = "-";
                    if (drawn) std::snprintf(truth, sizeof truth, "%.3f", overlap(*verdict.salientRefined, *drawn));
                    char redrawn[192];
                    std::snprintf(redrawn, sizeof redrawn,
                                  " (redrawn: overlap %s, share %.2f, agreement %.2f, outline %.2f, frame %.2f,"
                                  " box %.2f%s)%s",
                                  truth,
                                  verdict.refinedShare, verdict.refinedAgreement, verdict.refinedOutline,
                                  verdict.refinedFrame, verdict.refinedBoxMatch,
                                  verdict.refinedBand ? ", band" : "", verdict.salientRefinedGiven ? " given" : "");
                    refusedBy += redrawn;
                    if (masks) saveMask(codec, *verdict.salientRefined, *masks / (name + "-redrawn.png"));
                    if (verdict.replaced) {
                        char theirs[48] = " (replaced: overlap -)";
                        if (drawn) std::snprintf(theirs, sizeof theirs, " (replaced: overlap %.3f)", overlap(*verdict.replaced, *drawn));
                        refusedBy += theirs;
                        if (masks) saveMask(codec, *verdict.replaced, *masks / (name + "-replaced.png"));
                    }
                }
                if (masks) {
                    saveMask(codec, *verdict.salient, *masks / (name + "-salient.png"));
                    if (verdict.salientMap) {
                        cv::Mat level;
                        verdict.salientMap->convertTo(level, CV_8U, 255.0);
                        saveMask(codec, level, *masks / (name + "-map.png"));
                    }
                    if (verdict.refused) saveMask(codec, *verdict.refused, *masks / (name + "-refused.png"));
                    if (verdict.centre) saveMask(codec, *verdict.centre, *masks / (name + "-centre.png"));
                }
            }
        } else if (const auto found = segmenter.foregroundInstances(*photo)) {
            foundMask = cv::Mat(found->height, found->width, CV_8U, const_cast<std::uint8_t*>(found->values.data())).clone();
        }
        const double foundSeconds = seconds(started);
        if (foundMask && masks) saveMask(codec, *foundMask, *masks / (name + "-foreground.png"));
        const std::string foundText = tallies[0].add(foundMask, drawn);

        if (foregroundOnly) {
            std::printf("%-18s %8s %7.2f s  %s\n", name.c_str(), foundText.c_str(), foundSeconds, refusedBy.c_str());
            continue;
        }
        started = Clock::now();
        const std::optional<cv::Mat> autoMask = autoSubjectMask(codec, engine, photo, settings, masks, name);
        const double autoSeconds = seconds(started);
        const std::string autoText = tallies[1].add(autoMask, drawn);

        const cv::Mat bgr = [&] {
            cv::Mat rgba(photo->height(), photo->width(), CV_8UC4, const_cast<std::uint8_t*>(photo->data())), out;
            cv::cvtColor(rgba, out, cv::COLOR_RGBA2BGR);
            return out;
        }();
        started = Clock::now();
        cv::Mat seeds, background, foreground;
        cv::grabCut(bgr, seeds, cv::Rect(bgr.cols / 10, bgr.rows / 10, bgr.cols * 8 / 10, bgr.rows * 8 / 10), background,
                    foreground, 5, cv::GC_INIT_WITH_RECT);
        const cv::Mat boxMask = (seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD);
        const double boxSeconds = seconds(started);
        const std::string boxText = tallies[2].add(boxMask, drawn);
        if (masks) saveMask(codec, boxMask, *masks / (name + "-grabcut.png"));

        std::printf("%-18s %8s %7.2f s %10s %5.2f s %10s %5.2f s  %s\n", name.c_str(), foundText.c_str(), foundSeconds,
                    autoText.c_str(), autoSeconds, boxText.c_str(), boxSeconds, refusedBy.c_str());
    }
    const auto line = [&](const char* label, const auto& value) {
        std::printf("%-18s", label);
        for (int column = 0; column < (foregroundOnly ? 1 : 3); ++column) std::printf(" %18s", value(tallies[column]).c_str());
        std::printf("\n");
    };
    const auto ofSubjects = [&](int count) { return std::to_string(count) + " of " + std::to_string(withSubject.size()); };
    line("right (>= 0.8)", [&](const Tally& t) { return ofSubjects(t.right); });
    line("wrong successes", [&](const Tally& t) { return ofSubjects(t.wrong); });
    line("refusals", [&](const Tally& t) { return ofSubjects(t.refused); });
    line("cut without subj.", [&](const Tally& t) {
        return std::to_string(t.wrongWithoutSubject) + " of " + std::to_string(without.size());
    });
    return 0;
}

// The classical segmenter as autoAI asks it, noting whether the foreground request's last answer
// let the person request be passed over (see QuilSubjectMask::mayShowPeople).
class NotingPeopleGate final : public QuilSubjectSegmenter {
public:
    std::optional<QuilSubjectMask> foregroundInstances(const QuilBitmap& image) const override {
        auto mask = segmenter_.foregroundInstances(image);
        passedOver = mask && !mask->mayShowPeople;
        return mask;
    }
    std::optional<QuilSubjectMask> people(const QuilBitmap& image) const override { return segmenter_.people(image); }
    std::optional<QuilSubjectMask> foregroundBesidePeople(const QuilBitmap& image) const override {
        return segmenter_.foregroundBesidePeople(image);
    }

    mutable bool passedOver = false;

private:
    QuilClassicalSubjectSegmenter segmenter_{fs::path("/nonexistent-models")};
};

// autoAI alone on every photo of a set: its overlap with the drawn mask and its time, whether the
// person request was passed over beside the foreground's answer, and where it was, what that
// request finds there when asked after all and how long it takes ("FOUND" would be an answer the
// gate may have changed).
int printAutoAnswers(const QuilImageCodecEngine& codec, const fs::path& folder, const std::optional<fs::path>& masks) {
    using Clock = std::chrono::steady_clock;
    auto gate = std::make_shared<NotingPeopleGate>();
    const QuilSubjectSegmentationEngine engine(gate);
    const QuilSegmentationSettings settings = autoAIForTables();
    Tally tally;
    int passedOver = 0, foundWherePassedOver = 0;
    const auto withSubject = cutoutPhotos(folder);
    std::printf("%-22s %10s %8s  %s\n", "photo", "autoAI", "seconds", "person request");
    for (const std::string& name : everyCutoutPhoto(folder)) {
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        std::optional<cv::Mat> drawn;
        if (fs::exists(folder / (name + "-mask.png"))) drawn = bandOf(*codec.loadCGImage(folder / (name + "-mask.png")), 0);
        gate->passedOver = false;
        const auto started = Clock::now();
        const std::optional<cv::Mat> autoMask = autoSubjectMask(codec, engine, photo, settings, masks, name);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const std::string text = tally.add(autoMask, drawn);
        std::string person = "asked";
        if (gate->passedOver) {
            ++passedOver;
            const auto asked = Clock::now();
            const bool found = gate->people(*photo).has_value();
            foundWherePassedOver += found;
            char text[64];
            std::snprintf(text, sizeof text, "passed over (%.2f s saved), %s",
                          std::chrono::duration<double>(Clock::now() - asked).count(), found ? "FOUND" : "none");
            person = text;
        }
        std::printf("%-22s %10s %8.2f  %s\n", name.c_str(), text.c_str(), seconds, person.c_str());
        std::fflush(stdout);
    }
    std::printf("right %d wrong %d refused %d of %zu; cut without subject %d of %zu; person request passed over "
                "%d, finding someone there %d\n",
                tally.right, tally.wrong, tally.refused, withSubject.size(), tally.wrongWithoutSubject,
                photosWithoutSubject(folder).size(), passedOver, foundWherePassedOver);
    return 0;
}

// The segmenter with its foreground request refusing: what autoAI falls back on (the person
// request, then the colour key).
class WithoutForeground final : public QuilSubjectSegmenter {
public:
    std::optional<QuilSubjectMask> foregroundInstances(const QuilBitmap&) const override { return std::nullopt; }
    std::optional<QuilSubjectMask> people(const QuilBitmap& image) const override { return segmenter_.people(image); }

private:
    QuilClassicalSubjectSegmenter segmenter_{fs::path("/nonexistent-models")};
};

// One row per photo of a set and per cut the foreground request could answer with: the answer it
// gives today ("answer"), the classical cut, GrabCut from the central box and from the main
// object's box, each with the signals a rule may weigh, its agreement (intersection over union
// on the search copy) with the others, its overlap with the drawn mask (-1 on a photo
// without a subject) and the share of its outline on edges weaker than 1, 1.5 and 2 times the
// picture's mean (and 1.5 on its lowest third); for today's answer also the share that GrabCut
// seeded from it alone gives back to the ground; and what autoAI gives when the foreground
// request gives nothing ("fallback"). The table bench/cutout-rules.py chooses the rules from,
// set by set.
int printCutoutFeatures(const QuilImageCodecEngine& codec, const fs::path& folder) {
    const QuilClassicalSubjectSegmenter segmenter(fs::path("/nonexistent-models"));
    const QuilSubjectSegmentationEngine fallbackEngine(std::make_shared<WithoutForeground>());
    const QuilSegmentationSettings settings = autoAIForTables();
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    const std::string set = folder.filename().string();
    const auto names = everyCutoutPhoto(folder);
    std::printf("set\tphoto\tsubject\tkind\toverlap\tshare\toutline\tcontrast\tframe\tapartness\tsolidity\tsupport"
                "\tcoherent\tsearchSure\tbyTheOtherRules\tdetector\tmainClass\tmainScore\tscoreOnBox\tboxShare"
                "\tiouAnswer\tiouSearch\tiouCentre\tiouBox\tweak10\tweak15\tweak20\tweakLow15\tgivenBack\trefusedBy"
                "\trefusedOverlap\n");
    for (const std::string& name : names) {
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        std::optional<cv::Mat> drawn;
        if (fs::exists(folder / (name + "-mask.png"))) {
            drawn = bandOf(*codec.loadCGImage(folder / (name + "-mask.png")), 0);
        }
        const auto candidates = detail::cutoutCandidates(*photo, packaged);
        const cv::Size small = candidates.searchSize;
        std::optional<cv::Mat> answer;
        // With the detector, the rule that refused (and the cut the last checks refused, if any).
        std::string refusedBy = "-";
        double refusedOverlap = -2;
        if (packaged && detail::ObjectDetector::presentIn(*packaged)) {
            detail::ForegroundVerdict verdict = detail::foregroundVerdict(*photo, *packaged);
            if (verdict.answer && cv::countNonZero(*verdict.answer >= 128) > 0) answer = std::move(verdict.answer);
            if (!answer) refusedBy = verdict.refusedBy.empty() ? "-" : verdict.refusedBy;
            if (verdict.refused && drawn) refusedOverlap = overlap(*verdict.refused, *drawn);
        } else if (const auto found = segmenter.foregroundInstances(*photo); found && found->width > 0) {
            const cv::Mat full(found->height, found->width, CV_8U, const_cast<std::uint8_t*>(found->values.data()));
            if (cv::countNonZero(full >= 128) > 0) answer = full.clone();
        }
        if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && answer) {
            saveMask(codec, *answer, fs::path(masks) / (set + "-" + name + "-answer.png"));
        }
        std::optional<cv::Mat> answerSmall;
        if (answer) {
            cv::Mat resized;
            cv::resize(*answer, resized, small, 0, 0, cv::INTER_AREA);
            answerSmall = resized >= 128;
        }
        const auto smallOf = [&](const char* kind) -> std::optional<cv::Mat> {
            for (const auto& cut : candidates.cuts) {
                if (cut.kind == kind) return cut.mask;
            }
            return std::nullopt;
        };
        const auto agreement = [](const std::optional<cv::Mat>& a, const std::optional<cv::Mat>& b) {
            if (!a || !b) return -1.0;
            const double either = cv::countNonZero(*a | *b);
            return either > 0 ? cv::countNonZero(*a & *b) / either : 0.0;
        };
        const auto ious = [&](const std::optional<cv::Mat>& mask) {
            return cv::format("%.3f\t%.3f\t%.3f\t%.3f", agreement(mask, answerSmall), agreement(mask, smallOf("search")),
                              agreement(mask, smallOf("centre")), agreement(mask, smallOf("box")));
        };
        std::string mainClass = candidates.mainClass.empty() ? "-" : candidates.mainClass;
        std::replace(mainClass.begin(), mainClass.end(), ' ', '_');
        const std::string common =
            cv::format("%d\t%d\t%d\t%s\t%.3f\t%.3f\t%.3f", candidates.searchSure, candidates.byTheOtherRules,
                       candidates.detector,
                       mainClass.c_str(),
                       candidates.mainScore, candidates.scoreOnBox, candidates.boxShare);
        const auto overlapOf = [&](const cv::Mat& full) { return drawn ? overlap(full, *drawn) : -1.0; };
        // How much of a cut's outline runs on weak edges (see detail::weakOutlineShare).
        const auto weak = [&](const std::optional<cv::Mat>& full) {
            if (!full) return std::string("-1\t-1\t-1\t-1");
            return cv::format("%.3f\t%.3f\t%.3f\t%.3f", detail::weakOutlineShare(*photo, *full, 1.0, false),
                              detail::weakOutlineShare(*photo, *full, 1.5, false),
                              detail::weakOutlineShare(*photo, *full, 2.0, false),
                              detail::weakOutlineShare(*photo, *full, 1.5, true));
        };
        std::printf("%s\t%s\t%d\tanswer\t%.3f\t%.4f\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t%s\t%s\t%s\t%.4f\t%s\t%.3f\n",
                    set.c_str(), name.c_str(), drawn.has_value(), answer ? overlapOf(*answer) : -2.0,
                    answer ? cv::countNonZero(*answer >= 128) / double(answer->total()) : 0.0, common.c_str(),
                    ious(answerSmall).c_str(), weak(answer).c_str(), answer ? detail::givenBackShare(*photo, *answer) : -1.0,
                    refusedBy.c_str(), refusedOverlap);
        // The rows below "answer" are cuts the foreground request could give; "fallback" is what
        // autoAI gives when it gives none.
        std::optional<cv::Mat> fallback;
        try {
            fallback = bandOf(*fallbackEngine.generateSubjectMask(photo, settings), 0);
        } catch (const QuilImageCoreError& error) {
            if (error.kind() != QuilImageCoreError::Kind::noForegroundSubject) throw;
        }
        if (fallback && cv::countNonZero(*fallback >= 128) > 0) {
            std::printf("%s\t%s\t%d\tfallback\t%.3f\t%.4f\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t%s\t-1\t-1\t-1\t-1\t%s\t-1\t-\t-2\n",
                        set.c_str(), name.c_str(), drawn.has_value(), overlapOf(*fallback),
                        cv::countNonZero(*fallback >= 128) / double(fallback->total()), common.c_str(),
                        weak(fallback).c_str());
        }
        for (const auto& cut : candidates.cuts) {
            const cv::Mat refinedCut = detail::refinedCutout(*photo, cut.mask);
            if (const char* masks = std::getenv("QUIL_BENCH_MASKS")) {
                saveMask(codec, refinedCut, fs::path(masks) / (set + "-" + name + "-" + cut.kind + ".png"));
            }
            std::printf("%s\t%s\t%d\t%s\t%.3f\t%.4f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%d\t%d\t%s\t%s\t%s\t-1\t-\t-2\n",
                        set.c_str(),
                        name.c_str(), drawn.has_value(), cut.kind.c_str(), overlapOf(refinedCut), cut.share, cut.outline,
                        cut.contrast, cut.frame, cut.apartness, cut.solidity, cut.support, cut.coherent, common.c_str(),
                        ious(cut.mask).c_str(), weak(refinedCut).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

// The segmenter with the foreground request's answer given: autoAI as it runs, its foreground
// computed once elsewhere.
class WithForeground final : public QuilSubjectSegmenter {
public:
    explicit WithForeground(std::optional<cv::Mat> answer) : answer_(std::move(answer)) {}
    std::optional<QuilSubjectMask> foregroundInstances(const QuilBitmap&) const override {
        if (!answer_) return std::nullopt;
        QuilSubjectMask mask{answer_->cols, answer_->rows, {}};
        mask.values.assign(answer_->datastart, answer_->dataend);
        return mask;
    }
    std::optional<QuilSubjectMask> people(const QuilBitmap& image) const override { return segmenter_.people(image); }
    std::optional<QuilSubjectMask> foregroundBesidePeople(const QuilBitmap& image) const override {
        return segmenter_.foregroundBesidePeople(image);
    }

private:
    std::optional<cv::Mat> answer_;
    QuilClassicalSubjectSegmenter segmenter_{fs::path("/nonexistent-models")};
};

// One row per photo of a set (tab-separated, a header first), quicker than --cutout-features:
// the foreground request's answer with the detector (its overlap with the drawn mask, -1 on a
// photo without a subject, -2 where it refuses), autoAI's, and where the foreground refuses the
// rule that refused and the cut it refused (see detail::ForegroundVerdict: its overlap, how far
// it stands apart, the strength of its outline's edges; -2 where it had none); where the rule
// refused only for want of confirmation, GrabCut from the central box with its overlap and the
// signals bench/verdict-rules.py weighs it by; last, the person request's own answer, asked
// whatever the foreground answered (its overlap, the share of the foreground's answer its mask
// holds and its size against that answer's), to weigh when autoAI takes the person instead
// (bench/verdict-rules.py --person); and the main object the detector boxed, its score, and the
// share of the foreground's answer lying outside that box, as boxed and grown by a quarter of its
// size on each side (-1 where it refused), to weigh a cut that reaches past the animal or thing
// it was boxed round. Last, where the foreground answered, the rule that gave its answer, the
// answer's share of the picture, how unsure the salient map is and how far it agrees with the
// answer, the main object's box and the answer's bounds (shares of the picture), and how far the
// answer's lightness and colour spread inside it (a flat patch, a texture).
// QUIL_BENCH_MASKS writes autoAI's masks there, and the foreground's answer, the person
// request's, the refused and the central cuts beside them.
int printVerdicts(const QuilImageCodecEngine& codec, const fs::path& folder, const std::vector<std::string>& only) {
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!packaged || !detail::ObjectDetector::presentIn(*packaged)) return 1;
    const QuilSegmentationSettings settings = autoAIForTables();
    const std::string set = folder.filename().string();
    const auto names = everyCutoutPhoto(folder);
    std::printf("set\tphoto\tsubject\tforeground\tauto\trefusedBy\trefusedOverlap\trefusedApartness\trefusedOutline"
                "\twholeApartness\tmainBoxMatch\tboxMatch\twholeOutline\twholeSpans\tcentreOverlap\tcentreSolidity"
                "\tcentreFrame\tcentreApartness\tcentreOutline\tcentreSupport\tcentreCoherent\tcentreCheck"
                "\tcentreBoxAgreement\tcentreSearchAgreement\tcentreBoxMatch\tcentreBoxCover\tperson\tpersonHolds"
                "\tpersonSize\tmainClass\tmainScore\toutsideMainBox\toutsideGrownBox\tgivenBy\tanswerShare"
                "\tsalientDiffuse\tsalientAgreement\tmainBoxX\tmainBoxY\tmainBoxWidth\tmainBoxHeight"
                "\tanswerX\tanswerY\tanswerWidth\tanswerHeight\tanswerLightnessSpread\tanswerChromaSpread"
                "\tsalientShare\tredrawn\tredrawnAgreement\tredrawnShare\tredrawnOutline\tredrawnFrame"
                "\tredrawnBoxMatch\tredrawnBand\n");
    const QuilClassicalSubjectSegmenter segmenter(fs::path("/nonexistent-models"));
    for (const std::string& name : names) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        std::optional<cv::Mat> drawn;
        if (fs::exists(folder / (name + "-mask.png"))) {
            drawn = bandOf(*codec.loadCGImage(folder / (name + "-mask.png")), 0);
        }
        detail::ForegroundVerdict verdict = detail::foregroundVerdict(*photo, *packaged);
        const auto overlapOf = [&](const std::optional<cv::Mat>& mask) {
            if (!mask || cv::countNonZero(*mask >= 128) == 0) return -2.0;
            return drawn ? overlap(*mask, *drawn) : -1.0;
        };
        std::optional<cv::Mat> autoMask;
        try {
            autoMask = bandOf(*QuilSubjectSegmentationEngine(std::make_shared<WithForeground>(verdict.answer))
                                   .generateSubjectMask(photo, settings),
                              0);
        } catch (const QuilImageCoreError& error) {
            if (error.kind() != QuilImageCoreError::Kind::noForegroundSubject) throw;
        }
        if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && autoMask) {
            saveMask(codec, *autoMask, fs::path(masks) / (set + "-" + name + "-auto.png"));
        }
        std::optional<cv::Mat> personMask;
        if (const auto found = segmenter.people(*photo)) {
            personMask = cv::Mat(found->height, found->width, CV_8U, const_cast<std::uint8_t*>(found->values.data())).clone();
        }
        // The share of the foreground's answer the person's mask holds, and its size against the
        // answer's (-1 without both).
        double personHolds = -1, personSize = -1;
        if (personMask && verdict.answer && cv::countNonZero(*verdict.answer >= 128) > 0) {
            cv::Mat person = *personMask;
            if (person.size() != verdict.answer->size()) {
                cv::resize(*personMask, person, verdict.answer->size(), 0, 0, cv::INTER_NEAREST);
            }
            const double area = cv::countNonZero(*verdict.answer >= 128);
            personHolds = cv::countNonZero((*verdict.answer >= 128) & (person >= 128)) / area;
            personSize = cv::countNonZero(person >= 128) / area;
        }
        // The answer's bounds (shares of the picture) and how far its lightness and its colour
        // spread inside it (standard deviations in Lab units): a flat patch or a texture.
        cv::Rect2d answerBounds(-1, -1, -1, -1);
        double answerSpread[2] = {-1, -1};
        if (verdict.answer && cv::countNonZero(*verdict.answer >= 128) > 0) {
            const cv::Mat inside = *verdict.answer >= 128;
            const cv::Rect bounds = cv::boundingRect(inside);
            answerBounds = cv::Rect2d(double(bounds.x) / inside.cols, double(bounds.y) / inside.rows,
                                      double(bounds.width) / inside.cols, double(bounds.height) / inside.rows);
            cv::Mat rgba(photo->height(), photo->width(), CV_8UC4, const_cast<std::uint8_t*>(photo->data())), bgr, lab;
            cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
            bgr.convertTo(bgr, CV_32F, 1.0 / 255);
            cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
            cv::Scalar mean, deviation;
            cv::meanStdDev(lab, mean, deviation, inside);
            answerSpread[0] = deviation[0];
            answerSpread[1] = std::hypot(deviation[1], deviation[2]);
        }
        if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && personMask) {
            saveMask(codec, *personMask, fs::path(masks) / (set + "-" + name + "-person.png"));
        }
        if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && verdict.answer) {
            saveMask(codec, *verdict.answer, fs::path(masks) / (set + "-" + name + "-foreground.png"));
        }
        if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && verdict.refused) {
            saveMask(codec, *verdict.refused, fs::path(masks) / (set + "-" + name + "-refused.png"));
        }
        if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && verdict.centre) {
            saveMask(codec, *verdict.centre, fs::path(masks) / (set + "-" + name + "-centre.png"));
        }
        std::printf("%s\t%s\t%d\t%.3f\t%.3f\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%d\t%.3f\t%.6f\t%.6f\t%.6f"
                    "\t%.6f\t%d\t%d\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%s\t%.3f\t%.3f\t%.3f"
                    "\t%s\t%.4f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.2f\t%.2f",
                    set.c_str(), name.c_str(), drawn.has_value(), overlapOf(verdict.answer), overlapOf(autoMask),
                    verdict.answer ? "-" : (verdict.refusedBy.empty() ? "-" : verdict.refusedBy.c_str()),
                    verdict.refused ? overlapOf(verdict.refused) : -2.0, verdict.refusedApartness, verdict.refusedOutline,
                    verdict.wholeApartness, verdict.mainBoxMatch, verdict.boxMatch, verdict.wholeOutline,
                    int(verdict.wholeSpans), verdict.centre ? overlapOf(verdict.centre) : -2.0, verdict.centreSolidity,
                    verdict.centreFrame, verdict.centreApartness, verdict.centreOutline, verdict.centreSupport,
                    int(verdict.centreCoherent), verdict.centreCheck.empty() ? "-" : verdict.centreCheck.c_str(),
                    verdict.centreBoxAgreement, verdict.centreSearchAgreement, verdict.centreBoxMatch,
                    verdict.centreBoxCover, overlapOf(personMask), personHolds, personSize,
                    verdict.mainClass.empty() ? "-" : verdict.mainClass.c_str(), verdict.mainScore,
                    verdict.outsideMainBox, verdict.outsideGrownBox,
                    verdict.answer && !verdict.givenBy.empty() ? verdict.givenBy.c_str() : "-",
                    verdict.answer ? cv::countNonZero(*verdict.answer >= 128) / double(verdict.answer->total()) : 0.0,
                    verdict.salientDiffuse, verdict.salientAgreement, verdict.mainBox.x, verdict.mainBox.y,
                    verdict.mainBox.width, verdict.mainBox.height, answerBounds.x, answerBounds.y, answerBounds.width,
                    answerBounds.height, answerSpread[0], answerSpread[1]);
        // The map's cut redrawn along the photo's edges where it was drawn (given or not): its
        // overlap with the drawn mask (-2 where none was drawn) and the signals the rules weigh it by.
        std::printf("\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%d\n", verdict.salientShare,
                    verdict.salientRefined ? overlapOf(verdict.salientRefined) : -2.0, verdict.refinedAgreement,
                    verdict.refinedShare, verdict.refinedOutline, verdict.refinedFrame, verdict.refinedBoxMatch,
                    int(verdict.refinedBand));
        if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && verdict.salientRefined) {
            saveMask(codec, *verdict.salientRefined, fs::path(masks) / (set + "-" + name + "-redrawn.png"));
        }
        std::fflush(stdout);
    }
    return 0;
}

// Per photo of a set, the cut the foreground request weighs before its last checks (saved beside
// the other masks as "-given.png", and the box cut it may give instead as "-fuller.png"), its
// overlap, its share coloured like its ground and whether it passes those checks.
int printCutsBeforeChecks(const QuilImageCodecEngine& codec, const fs::path& folder) {
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!packaged || !detail::ObjectDetector::presentIn(*packaged)) return 1;
    const std::string set = folder.filename().string();
    const auto names = everyCutoutPhoto(folder);
    const char* masks = std::getenv("QUIL_BENCH_MASKS");
    std::printf("set\tphoto\tsubject\tbyTheBoxes\tpasses\tgroundShare\tbesideGround\toverlap"
                "\tfullerPasses\tfullerGroundShare\tfullerBesideGround\tfullerOverlap\n");
    for (const std::string& name : names) {
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        std::optional<cv::Mat> drawn;
        if (fs::exists(folder / (name + "-mask.png"))) {
            drawn = bandOf(*codec.loadCGImage(folder / (name + "-mask.png")), 0);
        }
        const auto given = detail::cutBeforeChecks(*photo, *packaged);
        const auto overlapOf = [&](const std::optional<cv::Mat>& cut) {
            if (!cut) return -2.0;
            if (!drawn) return -1.0;
            cv::Mat full;
            cv::resize(*cut, full, drawn->size(), 0, 0, cv::INTER_LINEAR);
            return overlap(full, *drawn);
        };
        if (masks && given.cut) saveMask(codec, *given.cut, fs::path(masks) / (set + "-" + name + "-given.png"));
        if (masks && given.fuller) saveMask(codec, *given.fuller, fs::path(masks) / (set + "-" + name + "-fuller.png"));
        std::printf("%s\t%s\t%d\t%d\t%d\t%.4f\t%d\t%.3f\t%d\t%.4f\t%d\t%.3f\n", set.c_str(), name.c_str(),
                    drawn.has_value(), given.byTheBoxes, given.passes, given.groundShare, given.passesBesideGround,
                    overlapOf(given.cut), given.fullerPasses, given.fullerGroundShare, given.fullerPassesBesideGround,
                    overlapOf(given.fuller));
        std::fflush(stdout);
    }
    return 0;
}

// Per photo of a set, the foreground request's answer as it is and with its holes coloured like
// the ground opened ("answer"; "opened25" .. "opened90" by how like the ground a pixel must be),
// each with its overlap as in --cutout-features, how plain the ground round it is and the share
// of the answer opened.
int printOpenedHoles(const QuilImageCodecEngine& codec, const fs::path& folder) {
    const QuilClassicalSubjectSegmenter segmenter(fs::path("/nonexistent-models"));
    const std::string set = folder.filename().string();
    const auto names = everyCutoutPhoto(folder);
    std::printf("set\tphoto\tsubject\tkind\toverlap\tspread\tgroundShare\n");
    for (const std::string& name : names) {
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        std::optional<cv::Mat> drawn;
        if (fs::exists(folder / (name + "-mask.png"))) {
            drawn = bandOf(*codec.loadCGImage(folder / (name + "-mask.png")), 0);
        }
        const auto found = segmenter.foregroundInstances(*photo);
        if (!found) continue;
        const cv::Mat answer =
            cv::Mat(found->height, found->width, CV_8U, const_cast<std::uint8_t*>(found->values.data())).clone();
        double spread = 0;
        std::vector<std::pair<std::string, cv::Mat>> variants{{"answer", answer}};
        for (const double like : {0.25, 0.5, 0.75, 0.9}) {
            variants.emplace_back(cv::format("opened%.0f", 100 * like), detail::groundHolesOpened(*photo, answer, like, &spread));
        }
        const double area = cv::countNonZero(answer >= 128);
        for (const auto& [kind, mask] : variants) {
            // The share of the answer opened: how much of it is coloured like its ground.
            const double opened = area > 0 ? 1 - cv::countNonZero(mask >= 128) / area : 0.0;
            std::printf("%s\t%s\t%d\t%s\t%.3f\t%.2f\t%.4f\n", set.c_str(), name.c_str(), drawn.has_value(),
                        kind.c_str(), drawn ? overlap(mask, *drawn) : -1.0, spread, opened);
        }
        std::fflush(stdout);
    }
    return 0;
}

// Per photo of a set where the detector is sure of a person: the foreground request's answer,
// what autoAI falls back on (the person request, then the colour key), the person request's own
// answer and what the foreground request answers with those people judged as any object, each as
// its overlap with the drawn mask (-1 on a photo without a subject, "none" where nothing is
// given), with the share of the frame the last one takes.
int printBesidePeople(const QuilImageCodecEngine& codec, const fs::path& folder) {
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!packaged || !detail::ObjectDetector::presentIn(*packaged)) return 1;
    const QuilClassicalSubjectSegmenter segmenter(fs::path("/nonexistent-models"), packaged);
    const QuilSubjectSegmentationEngine fallbackEngine(std::make_shared<WithoutForeground>());
    const QuilSegmentationSettings settings = autoAIForTables();
    const std::string set = folder.filename().string();
    const auto names = everyCutoutPhoto(folder);
    std::printf("set\tphoto\tsubject\tanswer\tfallback\tperson\tbesidePeople\tshare\n");
    for (const std::string& name : names) {
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        bool leftToPeople = false;
        const auto beside = detail::foregroundBesidePeople(*photo, *packaged, &leftToPeople);
        if (!leftToPeople) continue;
        std::optional<cv::Mat> drawn;
        if (fs::exists(folder / (name + "-mask.png"))) {
            drawn = bandOf(*codec.loadCGImage(folder / (name + "-mask.png")), 0);
        }
        const auto shown = [&](const std::optional<cv::Mat>& mask) {
            if (!mask || cv::countNonZero(*mask >= 128) == 0) return std::string("none");
            return cv::format("%.3f", drawn ? overlap(*mask, *drawn) : -1.0);
        };
        std::optional<cv::Mat> answer;
        if (const auto found = segmenter.foregroundInstances(*photo); found && found->width > 0) {
            answer = cv::Mat(found->height, found->width, CV_8U, const_cast<std::uint8_t*>(found->values.data())).clone();
        }
        std::optional<cv::Mat> fallback;
        try {
            fallback = bandOf(*fallbackEngine.generateSubjectMask(photo, settings), 0);
        } catch (const QuilImageCoreError& error) {
            if (error.kind() != QuilImageCoreError::Kind::noForegroundSubject) throw;
        }
        std::optional<cv::Mat> person;
        if (const auto found = segmenter.people(*photo); found && found->width > 0) {
            person = cv::Mat(found->height, found->width, CV_8U, const_cast<std::uint8_t*>(found->values.data())).clone();
        }
        std::printf("%s\t%s\t%d\t%s\t%s\t%s\t%s\t%.4f\n", set.c_str(), name.c_str(), drawn.has_value(),
                    shown(answer).c_str(), shown(fallback).c_str(), shown(person).c_str(), shown(beside).c_str(),
                    beside ? cv::countNonZero(*beside >= 128) / double(beside->total()) : 0.0);
        if (const char* masks = std::getenv("QUIL_BENCH_MASKS"); masks && beside) {
            saveMask(codec, *beside, fs::path(masks) / (set + "-" + name + "-besidepeople.png"));
        }
        std::fflush(stdout);
    }
    return 0;
}

// The object detector on every photo of a folder: the time to read the network, then per photo
// the time of one detection (the picture already decoded) and its best box.
int printDetections(const QuilImageCodecEngine& codec, const fs::path& folder) {
    using detail::ObjectDetector;
    const auto packaged = ObjectDetector::packagedFolder();
    if (!packaged) {
        std::printf("no packaged object detection network in this build\n");
        return 0;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    const auto reading = Clock::now();
    const ObjectDetector detector(*packaged);
    const double readSeconds = seconds(reading);
    std::vector<double> times;
    for (const fs::path& file : files) {
        const auto photo = codec.loadCGImage(file);
        const cv::Mat rgba(photo->height(), photo->width(), CV_8UC4, const_cast<std::uint8_t*>(photo->data()));
        cv::Mat rgb;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        const auto started = Clock::now();
        const auto found = detector.detect(rgb);
        times.push_back(seconds(started));
        std::printf("%-20s %6.3f s  %s", file.stem().string().c_str(), times.back(),
                    found.empty() ? "nothing"
                                  : cv::format("%s %.2f", std::string(ObjectDetector::className(found.front().classIndex)).c_str(),
                                               found.front().score).c_str());
        // With QUIL_BENCH_BOXES, every box the detector scored at least 0.25, as shares of the frame.
        if (std::getenv("QUIL_BENCH_BOXES")) {
            for (const auto& object : found) {
                if (object.score < 0.25f) continue;
                std::printf("  [%s %.2f %.2f,%.2f %.2fx%.2f]", std::string(ObjectDetector::className(object.classIndex)).c_str(),
                            object.score, object.box.x / rgb.cols, object.box.y / rgb.rows, object.box.width / rgb.cols,
                            object.box.height / rgb.rows);
            }
        }
        std::printf("\n");
    }
    std::printf("object detector: %zu photos, time per photo median %.3f s, max %.3f s; reading the network %.3f s\n",
                times.size(), quilbench::median(times), times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()),
                readSeconds);
    return 0;
}

// One row per photo of a set (tab-separated, a header first): what the detector makes of people too
// small for its look at the whole picture when it sees the picture in overlapping square tiles of
// `side` pixels (at the picture's own size, each stretched to the detector's input), for weighing a
// search for small people in wide views. Per photo: whether its people.txt names it, the best
// person score of the look at the whole, how many tiles and how long they took; then each person
// box found in a tile (score at least 0.3, not cut by the tile's inner sides, the same box in two
// tiles once with the better score) with what the packaged person network marks of it when shown
// the region round the box (the box grown by `margin` of its size either way, widened to a square
// where it is narrower than high): the share of the box it marks at least half, and the share of
// those marks it is unsure of (0.2 to 0.8).
int printPersonTiles(const QuilImageCodecEngine& codec, const fs::path& folder, int side, double margin) {
    using detail::ObjectDetector;
    const auto packaged = ObjectDetector::packagedFolder();
    if (!packaged || !detail::PersonNetwork::presentIn(*packaged)) {
        std::fprintf(stderr, "the build has no packaged object detector or person network\n");
        return 1;
    }
    detail::OpenCVRuntime::ensureConfigured();
    const ObjectDetector detector(*packaged);
    cv::dnn::Net network = cv::dnn::readNet((*packaged / detail::PersonNetwork::squareFile).string());
    constexpr int networkSide = 256;
    constexpr double cutBy = 2;
    const PeopleList listed = peopleOf(folder);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    // Tile starts along a side of `length`, each tile overlapping the next by a quarter.
    const auto starts = [&](int length) {
        if (length <= side) return std::vector<int>{0};
        const int count = int(std::ceil(double(length - side) / (0.75 * side))) + 1;
        std::vector<int> at;
        for (int i = 0; i < count; ++i) at.push_back(int(std::lround(double(length - side) * i / (count - 1))));
        return at;
    };
    std::printf("set\tphoto\tperson\twhole_best\ttiles\tseconds\tboxes (score@x,y,wxh marked unsure)\n");
    for (const std::string& name : names) {
        const auto photo = codec.loadCGImage(folder / (name + ".jpg"));
        const cv::Mat rgba(photo->height(), photo->width(), CV_8UC4, const_cast<std::uint8_t*>(photo->data()));
        cv::Mat rgb, bgr;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        const cv::Rect frame(0, 0, rgb.cols, rgb.rows);
        double wholeBest = 0;
        for (const auto& object : detector.detect(rgb, float(detail::DetectedPeople::faintestPerson))) {
            if (object.classIndex == ObjectDetector::personClass) wholeBest = std::max(wholeBest, double(object.score));
        }
        const auto started = std::chrono::steady_clock::now();
        std::vector<detail::DetectedObject> found;
        int tiles = 0;
        for (const int y : starts(rgb.rows)) {
            for (const int x : starts(rgb.cols)) {
                const cv::Rect tile = cv::Rect(x, y, side, side) & frame;
                ++tiles;
                for (detail::DetectedObject object : detector.detect(rgb(tile).clone(), 0.3f)) {
                    if (object.classIndex != ObjectDetector::personClass) continue;
                    object.box.x += tile.x;
                    object.box.y += tile.y;
                    const cv::Rect2d& box = object.box;
                    if ((tile.x > 0 && box.x < tile.x + cutBy) || (tile.y > 0 && box.y < tile.y + cutBy) ||
                        (tile.br().x < frame.width && box.x + box.width > tile.br().x - cutBy) ||
                        (tile.br().y < frame.height && box.y + box.height > tile.br().y - cutBy)) {
                        continue;
                    }
                    const auto same = std::find_if(found.begin(), found.end(), [&](const detail::DetectedObject& one) {
                        return (one.box & box).area() > 0.5 * std::min(one.box.area(), box.area());
                    });
                    if (same == found.end()) {
                        found.push_back(object);
                    } else if (object.score > same->score) {
                        *same = object;
                    }
                }
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        std::printf("%s\t%s\t%d\t%.2f\t%d\t%.2f", folder.filename().c_str(), name.c_str(),
                    int(std::find(listed.all.begin(), listed.all.end(), name) != listed.all.end()), wholeBest, tiles,
                    seconds);
        for (const auto& object : found) {
            const cv::Rect2d& box = object.box;
            cv::Rect region = cv::Rect(int(std::floor(box.x - margin * box.width)), int(std::floor(box.y - margin * box.height)),
                                       int(std::ceil(box.width * (1 + 2 * margin))),
                                       int(std::ceil(box.height * (1 + 2 * margin)))) &
                              frame;
            if (region.width < region.height) {
                const int wide = std::min(region.height, frame.width);
                region = cv::Rect(std::clamp(region.x + region.width / 2 - wide / 2, 0, frame.width - wide), region.y, wide,
                                  region.height) &
                         frame;
            }
            const double fit = std::min(double(networkSide) / region.width, double(networkSide) / region.height);
            const cv::Size shown(std::clamp(int(std::lround(region.width * fit)), 1, networkSide),
                                 std::clamp(int(std::lround(region.height * fit)), 1, networkSide));
            cv::Mat canvas(networkSide, networkSide, CV_8UC3, cv::Scalar(128, 128, 128));
            const cv::Rect place((networkSide - shown.width) / 2, (networkSide - shown.height) / 2, shown.width,
                                 shown.height);
            cv::resize(bgr(region), canvas(place), shown, 0, 0, cv::INTER_LINEAR);
            network.setInput(cv::dnn::blobFromImage(canvas, 1.0 / 255, cv::Size(), cv::Scalar(), true, false, CV_32F));
            const cv::Mat output = network.forward();
            const cv::Mat plane(networkSide, networkSide, CV_32F, const_cast<float*>(output.ptr<float>(0, 0)));
            cv::Mat marks;
            cv::resize(plane(place), marks, region.size(), 0, 0, cv::INTER_LINEAR);
            const cv::Mat inBox = marks(((cv::Rect(box) & frame) - region.tl()) & cv::Rect(0, 0, marks.cols, marks.rows));
            const int marked = cv::countNonZero(inBox >= 0.5);
            const int unsure = cv::countNonZero((inBox >= 0.2) & (inBox < 0.8));
            std::printf("\t%.2f@%.0f,%.0f,%.0fx%.0f %.2f %.2f", object.score, box.x, box.y, box.width, box.height,
                        double(marked) / std::max<std::size_t>(1, inBox.total()), marked ? double(unsure) / marked : 1.0);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

// One row per faint small person box of every person set's photos (tab-separated, a header first):
// the box the detector scored below sure on the whole picture, and what it and the person network
// make of a square of the photo round it seen enlarged, so a search for people too small for the
// detector's look at the whole can be weighed on photos with and without people.
int printWeakPersonCrops(const QuilImageCodecEngine& codec, const fs::path& folder) {
    using detail::ObjectDetector;
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!packaged || !detail::PersonNetwork::presentIn(*packaged) || !ObjectDetector::presentIn(*packaged)) {
        std::fprintf(stderr, "the build has no packaged object detector or person network\n");
        return 1;
    }
    detail::OpenCVRuntime::ensureConfigured();
    const auto detector = ObjectDetector::shared(*packaged);
    cv::dnn::Net network = cv::dnn::readNet((*packaged / detail::PersonNetwork::squareFile).string());
    constexpr int networkSide = 256;
    std::printf("set\tphoto\tperson\tsure\tweak\tbox_h\tbox_aspect\tcrop\tcrop_score\tcrop_aspect\tcrop_animal"
                "\tcrop_people\tmarked\tunsure\tseconds\n");
    for (const PersonSet& set : personSets(folder)) {
        const fs::path at = set.name == folder.filename().string() ? folder : folder.parent_path() / set.name;
        if (!fs::is_directory(at))
            continue;
        const PeopleList listed = peopleOf(at);
        const std::vector<std::string> withPeople = set.people.value_or(listed.all);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(at)) {
            if (entry.path().extension() == ".jpg")
                names.push_back(entry.path().stem().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const bool person = std::find(withPeople.begin(), withPeople.end(), name) != withPeople.end();
            const auto photo = codec.loadCGImage(at / (name + ".jpg"));
            const cv::Mat rgba(photo->height(), photo->width(), CV_8UC4, const_cast<std::uint8_t*>(photo->data()));
            cv::Mat rgb, bgr;
            cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
            cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
            const cv::Rect frame(0, 0, rgb.cols, rgb.rows);
            const detail::DetectedPeople detected = detail::peopleTheDetectorSees(*packaged, *photo);
            int rows = 0;
            for (const detail::DetectedPerson& weak : detected.people) {
                if (weak.sure || weak.box.height > 0.3 * frame.height)
                    continue;
                const auto started = std::chrono::steady_clock::now();
                const double cx = weak.box.x + weak.box.width / 2, cy = weak.box.y + weak.box.height / 2;
                const int side =
                    std::min({int(std::lround(std::max(4.0 * weak.box.height, 96.0))), frame.width, frame.height});
                const cv::Rect crop(std::clamp(int(std::lround(cx - side / 2.0)), 0, frame.width - side),
                                    std::clamp(int(std::lround(cy - side / 2.0)), 0, frame.height - side), side, side);
                double best = 0, animal = 0, aspect = 0;
                int people = 0;
                cv::Rect2d bestBox;
                const auto objects = detector->detect(rgb(crop).clone(), 0.15f);
                for (detail::DetectedObject object : objects) {
                    object.box.x += crop.x;
                    object.box.y += crop.y;
                    if (object.classIndex == ObjectDetector::personClass && object.score >= 0.45)
                        ++people;
                    const cv::Rect2d common = object.box & weak.box;
                    if (common.area() < 0.3 * std::min(object.box.area(), weak.box.area()))
                        continue;
                    if (object.classIndex == ObjectDetector::personClass && object.score > best) {
                        best = object.score;
                        bestBox = object.box;
                        aspect = object.box.height / std::max(1.0, object.box.width);
                    }
                }
                for (detail::DetectedObject object : objects) {
                    object.box.x += crop.x;
                    object.box.y += crop.y;
                    if (object.classIndex != ObjectDetector::personClass && best > 0 &&
                        (object.box & bestBox).area() >= 0.5 * std::min(object.box.area(), bestBox.area())) {
                        animal = std::max(animal, double(object.score));
                    }
                }
                double markedShare = 0, unsureShare = 1;
                if (best > 0) {
                    const cv::Rect2d& box = bestBox;
                    cv::Rect region =
                        cv::Rect(int(std::floor(box.x - box.height)), int(std::floor(box.y - 0.5 * box.height)),
                                 int(std::ceil(box.width + 2 * box.height)), int(std::ceil(2 * box.height))) &
                        frame;
                    const double fit =
                        std::min(double(networkSide) / region.width, double(networkSide) / region.height);
                    const cv::Size shown(std::clamp(int(std::lround(region.width * fit)), 1, networkSide),
                                         std::clamp(int(std::lround(region.height * fit)), 1, networkSide));
                    cv::Mat canvas(networkSide, networkSide, CV_8UC3, cv::Scalar(128, 128, 128));
                    const cv::Rect place((networkSide - shown.width) / 2, (networkSide - shown.height) / 2, shown.width,
                                         shown.height);
                    cv::resize(bgr(region), canvas(place), shown, 0, 0, cv::INTER_LINEAR);
                    network.setInput(
                        cv::dnn::blobFromImage(canvas, 1.0 / 255, cv::Size(), cv::Scalar(), true, false, CV_32F));
                    const cv::Mat output = network.forward();
                    const cv::Mat plane(networkSide, networkSide, CV_32F, const_cast<float*>(output.ptr<float>(0, 0)));
                    cv::Mat marks;
                    cv::resize(plane(place), marks, region.size(), 0, 0, cv::INTER_LINEAR);
                    const cv::Mat inBox =
                        marks(((cv::Rect(box) & frame) - region.tl()) & cv::Rect(0, 0, marks.cols, marks.rows));
                    const int marked = cv::countNonZero(inBox >= 0.5);
                    const int unsure = cv::countNonZero((inBox >= 0.2) & (inBox < 0.8));
                    markedShare = double(marked) / std::max<std::size_t>(1, inBox.total());
                    unsureShare = marked ? double(unsure) / marked : 1.0;
                }
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::printf("%s\t%s\t%d\t%d\t%.3f\t%.0f\t%.2f\t%d\t%.3f\t%.2f\t%.3f\t%d\t%.3f\t%.3f\t%.3f\n",
                            set.name.c_str(), name.c_str(), int(person), int(detected.sureOfSomeone), weak.score,
                            weak.box.height, weak.box.height / std::max(1.0, weak.box.width), side, best, aspect,
                            animal, people, markedShare, unsureShare, seconds);
                ++rows;
            }
            if (rows == 0) {
                std::printf("%s\t%s\t%d\t%d\t0\t0\t0\t0\t0\t0\t0\t0\t0\t1\t0\n", set.name.c_str(), name.c_str(),
                            int(person), int(detected.sureOfSomeone));
            }
            std::fflush(stdout);
        }
    }
    return 0;
}

// One row per photo of every person set (tab-separated, a header first): how many faint small
// boxes the detector's look at the whole gave and how many standing figures it is sure of seen
// close round them, and the time the detector took, so the photos whose answer the look close can
// change are found without running the person network on every photo.
int printSeenClose(const QuilImageCodecEngine& codec, const fs::path& folder) {
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!packaged || !detail::ObjectDetector::presentIn(*packaged)) {
        std::fprintf(stderr, "the build has no packaged object detector\n");
        return 1;
    }
    detail::OpenCVRuntime::ensureConfigured();
    std::printf("set\tphoto\tperson\tsure\tfaint_small\tseen_close\tbest_close\tseconds\n");
    for (const PersonSet& set : personSets(folder)) {
        const fs::path at = set.name == folder.filename().string() ? folder : folder.parent_path() / set.name;
        if (!fs::is_directory(at)) {
            continue;
        }
        const PeopleList listed = peopleOf(at);
        const std::vector<std::string> withPeople = set.people.value_or(listed.all);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(at)) {
            if (entry.path().extension() == ".jpg") {
                names.push_back(entry.path().stem().string());
            }
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const bool person = std::find(withPeople.begin(), withPeople.end(), name) != withPeople.end();
            const auto photo = codec.loadCGImage(at / (name + ".jpg"));
            const auto started = std::chrono::steady_clock::now();
            const detail::DetectedPeople detected = detail::peopleTheDetectorSees(*packaged, *photo);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            int faint = 0, close = 0;
            double best = 0;
            for (const detail::DetectedPerson& one : detected.people) {
                faint += !one.sure && one.box.height <= 0.3 * photo->height();
                if (one.seenClose) {
                    ++close;
                    best = std::max(best, one.score);
                }
            }
            std::printf("%s\t%s\t%d\t%d\t%d\t%d\t%.3f\t%.3f\n", set.name.c_str(), name.c_str(), int(person),
                        int(detected.sureOfSomeone), faint, close, best, seconds);
            std::fflush(stdout);
        }
    }
    return 0;
}

QuilStudioBackdropOptions appstoreOptions() {
    QuilStudioBackdropOptions options;
    options.kind = QuilBackdropKind::transparent;
    options.presetID = "appstore";
    options.paddingFraction = 0.1;
    options.enableStudioShadow = false;
    return options;
}

int childMode(const std::string& mode, const std::vector<std::string>& args) {
    VipsRuntime::ensureStarted();
    const QuilImageCodecEngine codec;
    if (mode == "--make-fixtures") {
        makeFixtures(args.at(0));
        return 0;
    }
    if (mode == "--colour-key") {
        const auto image = codec.loadCGImage(args.at(0));
        const QuilSegmentationSettings settings{.mode = QuilSegmentationMode::colorKeyMagic,
                                                .colorKeyTarget = QuilRGBAColor::white,
                                                .colorKeyTolerance = 0.1,
                                                .colorKeyContiguous = true};
        const auto mask = QuilSubjectSegmentationEngine().generateSubjectMask(image, settings);
        return mask->width() == image->width() ? 0 : 1;
    }
    if (mode == "--auto") {
        const auto image = codec.loadCGImage(args.at(0));
        const auto mask = QuilSubjectSegmentationEngine().generateSubjectMask(image, {});
        return mask->width() == image->width() ? 0 : 1;
    }
    if (mode == "--cutouts" || mode == "--people") {
        std::optional<fs::path> masks;
        if (args.size() > 1) {
            masks = args[1];
            fs::create_directories(*masks);
        }
        return mode == "--cutouts" ? printCutouts(codec, args.at(0), masks) : printPeople(codec, args.at(0), masks);
    }
    if (mode == "--auto-answers") {
        std::optional<fs::path> masks;
        if (args.size() > 1) {
            masks = args[1];
            fs::create_directories(*masks);
        }
        return printAutoAnswers(codec, args.at(0), masks);
    }
    if (mode == "--people-of") {
        // One set of the person request's, by its folder, beside the tuning set as --people finds them.
        const fs::path set = args.at(0);
        std::optional<fs::path> masks;
        if (args.size() > 1) {
            masks = args[1];
            fs::create_directories(*masks);
        }
        return printPeople(codec, set.parent_path() / "segmentation", masks, set.filename().string());
    }
    if (mode == "--opened-holes") {
        return printOpenedHoles(codec, args.at(0));
    }
    if (mode == "--cuts-before-checks") {
        return printCutsBeforeChecks(codec, args.at(0));
    }
    if (mode == "--cutout-features") {
        return printCutoutFeatures(codec, args.at(0));
    }
    if (mode == "--verdicts") {
        return printVerdicts(codec, args.at(0), {args.begin() + 1, args.end()});
    }
    if (mode == "--beside-people") {
        return printBesidePeople(codec, args.at(0));
    }
    if (mode == "--person-tiles") {
        return printPersonTiles(codec, args.at(0), args.size() > 1 ? std::stoi(args[1]) : 160,
                                args.size() > 2 ? std::stod(args[2]) : 0.6);
    }
    if (mode == "--seen-close") {
        return printSeenClose(codec, args.at(0));
    }
    if (mode == "--weak-person-crops") {
        return printWeakPersonCrops(codec, args.at(0));
    }
    if (mode == "--detect") {
        return printDetections(codec, args.at(0));
    }
    if (mode == "--people-signals") {
        return printPersonSignals(codec, args.at(0),
                                  args.size() > 1 ? std::optional<double>(std::stod(args[1])) : std::nullopt);
    }
    if (mode == "--people-masks") {
        return printPersonSignals(codec, args.at(0), std::nullopt, true);
    }
    if (mode == "--backdrop") {
        const auto subject = codec.loadCGImage(args.at(0));
        const auto canvas = QuilStudioBackdropEngine().composite(subject, appstoreOptions(), true);
        codec.write(canvas, args.at(1), {.format = QuilImageOutputFormat::png});
        return canvas->width() == kCanvasWidth ? 0 : 1;
    }
    return 2;
}

// Repeated runs of one of our workloads, without a reference.
struct SoloRuns {
    std::string name;
    std::vector<std::string> command;
    double bitmapMiB = 0;
    double budgetMiB = 0;
    std::vector<double> seconds;
    long peakKilobytes = 0;
};

void measureSolo(benchmark::State& state, SoloRuns* work) {
    for (auto _ : state) {
        const quilbench::ChildRun run = quilbench::runChild(work->command);
        if (run.status != 0) {
            state.SkipWithError("the child run failed");
            break;
        }
        work->seconds.push_back(run.seconds);
        work->peakKilobytes = std::max(work->peakKilobytes, run.peakKilobytes);
        state.SetIterationTime(run.seconds);
        state.counters["peak_MiB"] = run.peakKilobytes / 1024.0;
    }
}

struct BackdropRuns {
    fs::path subject, canvas;
    quilbench::PairedRuns runs;
    fs::path ours() const { return *scratch / "backdrop-ours.png"; }
    fs::path theirs() const { return *scratch / "backdrop-vips.png"; }
};

// The same scale and placement as our layout: fit inside the canvas less 10 % on each side,
// centred.
quilbench::ChildRun runReference(const BackdropRuns& work) {
    const double scale = std::min(0.8 * kCanvasWidth / kPhotoWidth, 0.8 * kCanvasHeight / kPhotoHeight);
    const long x = std::lround((kCanvasWidth - scale * kPhotoWidth) / 2);
    const long y = std::lround((kCanvasHeight - scale * kPhotoHeight) / 2);
    const fs::path resized = *scratch / "resized.v";
    quilbench::ChildRun resize = quilbench::runChild(
        {"vips", "resize", work.subject.string(), resized.string(), std::to_string(scale)});
    if (resize.status != 0) return resize;
    quilbench::ChildRun composite =
        quilbench::runChild({"vips", "composite2", work.canvas.string(), resized.string(), work.theirs().string(),
                             "over", "--x", std::to_string(x), "--y", std::to_string(y)});
    composite.seconds += resize.seconds;
    composite.peakKilobytes = std::max(composite.peakKilobytes, resize.peakKilobytes);
    fs::remove(resized);
    return composite;
}

void measureBackdrop(benchmark::State& state, BackdropRuns* work) {
    for (auto _ : state) {
        work->runs.runPair(
            [&] {
                return quilbench::runChild(
                    {quilbench::selfPath(), "--backdrop", work->subject.string(), work->ours().string()});
            },
            [&] { return runReference(*work); });
        state.SetIterationTime(work->runs.ours.back());
        state.counters["ratio"] = work->runs.ours.back() / work->runs.theirs.back();
    }
}

void report(const SoloRuns& work) {
    if (work.seconds.empty()) return;
    const double peak = work.peakKilobytes / 1024.0;
    std::printf("%-26s time %8.3f s (median of %zu)  peak %.0f MiB, budget %.0f MiB: %s\n", work.name.c_str(),
                quilbench::median(work.seconds), work.seconds.size(), peak, work.budgetMiB,
                peak <= work.budgetMiB ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() &&
        (args[0] == "--make-fixtures" || args[0] == "--colour-key" || args[0] == "--auto" || args[0] == "--backdrop" ||
         args[0] == "--cutouts" || args[0] == "--auto-answers" || args[0] == "--people" || args[0] == "--people-of" ||
         args[0] == "--detect" || args[0] == "--person-tiles" || args[0] == "--weak-person-crops" ||
         args[0] == "--seen-close" || args[0] == "--people-signals" || args[0] == "--people-masks" ||
         args[0] == "--cutout-features" || args[0] == "--opened-holes" || args[0] == "--cuts-before-checks" ||
         args[0] == "--beside-people" || args[0] == "--verdicts")) {
        try {
            return childMode(args[0], {args.begin() + 1, args.end()});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    // The models folder, under the data folder, stays in the scratch folder too.
    quilbench::startWithFixtures(scratch);

    const int runs = quilbench::pairCount(3);
    const double mib = 1024.0 * 1024.0;
    SoloRuns colourKey{.name = "colour-key-50mp",
                       .command = {quilbench::selfPath(), "--colour-key", (*scratch / "product-50mp.jpg").string()},
                       .bitmapMiB = 4.0 * kKeyWidth * kKeyHeight / mib,
                       .budgetMiB = 16.0 * kKeyWidth * kKeyHeight / mib + 64,
                       .seconds = {},
                       .peakKilobytes = 0};
    SoloRuns autoAI{.name = "auto-ai-24mp",
                    .command = {quilbench::selfPath(), "--auto", (*scratch / "photo-24mp.jpg").string()},
                    .bitmapMiB = 4.0 * kPhotoWidth * kPhotoHeight / mib,
                    .budgetMiB = 3 * 4.0 * kPhotoWidth * kPhotoHeight / mib + 128,
                    .seconds = {},
                    .peakKilobytes = 0};
    BackdropRuns backdrop{.subject = *scratch / "subject-24mp.png", .canvas = *scratch / "canvas.v", .runs = {}};
    for (SoloRuns* work : {&colourKey, &autoAI}) {
        benchmark::RegisterBenchmark(work->name.c_str(), measureSolo, work)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(runs);
    }
    benchmark::RegisterBenchmark("appstore-backdrop-24mp", measureBackdrop, &backdrop)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(runs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nmedians of child runs; peaks are each child's own (wait4):\n");
    report(colourKey);
    report(autoAI);
    if (!backdrop.runs.ours.empty()) {
        backdrop.runs.print("appstore-backdrop-24mp", "vips resize+composite2", 1.5);
        std::printf("  PNG bytes %ju vs %ju, PSNR of ours against vips' picture %.2f dB\n",
                    fs::file_size(backdrop.ours()), fs::file_size(backdrop.theirs()),
                    quilbench::picturePSNRInChild(backdrop.ours(), backdrop.theirs(), *scratch / "psnr.txt"));
    }
    // Every photo set: the one the rules were tuned on, and the held-out ones no rule was changed
    // for; their figures are read apart.
    const char* masks = std::getenv("QUIL_BENCH_MASKS");
    for (const auto& [title, folder, mode] :
         std::vector<std::tuple<const char*, const char*, const char*>>{
             {"tuning set (the rules were made on these)", QUIL_SEGMENTATION_FIXTURES, "--cutouts"},
             {"held-out set (measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT, "--cutouts"},
             {"second held-out set (collected after the rules were final, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_2,
              "--cutouts"},
             {"third held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_3,
              "--cutouts"},
             {"fourth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_4,
              "--cutouts"},
             {"fifth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_5,
              "--cutouts"},
             {"sixth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_6,
              "--cutouts"},
             {"seventh held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_7,
              "--cutouts"},
             {"eighth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_8,
              "--cutouts"},
             {"ninth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_9,
              "--cutouts"},
             {"tenth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_10,
              "--cutouts"},
             {"eleventh held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_11,
              "--cutouts"},
             {"twelfth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_12,
              "--cutouts"},
             {"thirteenth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_13,
              "--cutouts"},
             {"fourteenth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_14,
              "--cutouts"},
             {"fifteenth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_15,
              "--cutouts"},
             {"sixteenth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_16,
              "--cutouts"},
             {"seventeenth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_17,
              "--cutouts"},
             {"eighteenth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_18,
              "--cutouts"},
             {"nineteenth held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_19,
              "--cutouts"},
             {"twentieth held-out set (collected fresh, measured twice, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_20,
              "--cutouts"},
             {"twenty-first held-out set (collected fresh, measured twice, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_21,
              "--cutouts"},
             {"twenty-second held-out set (collected fresh, measured twice, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_22,
              "--cutouts"},
             {"twenty-third held-out set (collected fresh, measured twice, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_23,
              "--cutouts"},
             {"twenty-fourth held-out set (collected fresh, measured twice, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_24,
              "--cutouts"},
             {"twenty-fifth held-out set (collected fresh, measured twice, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_25,
              "--cutouts"},
             {"twenty-sixth held-out set (collected fresh, measured twice, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_26,
              "--cutouts"},
             {"twenty-seventh held-out set (collected fresh, measured once, then tuned on)", QUIL_SEGMENTATION_HELD_OUT_27,
              "--cutouts"},
             {"twenty-eighth held-out set (collected fresh, never looked at while tuning)", QUIL_SEGMENTATION_HELD_OUT_28,
              "--cutouts"},
             {"", QUIL_SEGMENTATION_FIXTURES, "--people"},
             {"object detector, tuning set", QUIL_SEGMENTATION_FIXTURES, "--detect"}}) {
        std::printf("\n%s%s", title, *title ? ":\n" : "");
        std::vector<std::string> command{quilbench::selfPath(), mode, folder};
        if (masks && std::string(mode) != "--detect") {
            command.emplace_back((fs::path(masks) / fs::path(folder).filename()).string());
        }
        const fs::path table = *scratch / "cutouts.txt";
        if (quilbench::runChild(command, table).status == 0) {
            std::fputs(quilbench::readText(table).c_str(), stdout);
        } else {
            std::printf("the run failed\n");
        }
    }
    scratch.reset();
    return 0;
}
