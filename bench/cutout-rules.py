#!/usr/bin/env python3
"""Choose the foreground request's decision (which cut to answer with, or none) so that it holds on
photos no rule was fitted on, and say what a fresh set of photos will show.

Reads the tables `SegmentationBench --cutout-features <set folder>` writes, one per set of photos:

  for s in segmentation segmentation-heldout segmentation-heldout{2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19}; do
      build/bench/SegmentationBench --cutout-features Tests/Fixtures/$s > /tmp/$s.tsv
  done
  python3 bench/cutout-rules.py [--only <words of a family's name>] /tmp/segmentation*.tsv

`--opened-holes <set folder>` writes a second table per set (the answer with the holes coloured
like the ground opened); given beside the first (`> /tmp/$s.holes`, then `/tmp/*.holes` after the
.tsv files), the family that opens them is scored too, and the one that refuses an answer with
too much of it coloured like its ground.

For each rule family below and each set, the family's thresholds are fitted (a small grid search)
on the other sets and the rule is scored on the set left out; the sum of those left-out figures is
what a fresh set is expected to show, the fit on all sets is not. Score = right - 3 x wrong, where
right is an overlap of at least 0.8 with the drawn mask and wrong is any other answer, a cut on a
photo without a subject included: a wrong cut-out is worse than none. "Today" is the request's
rules before the last one (a cut standing far apart where they refuse, which this script chose),
scored beside each family; "the engine as built" scores the table's answers themselves.
"""

import csv
import itertools
import sys
from collections import OrderedDict

RIGHT = 0.8
WRONG_WEIGHT = 3


def load(files):
    photos = OrderedDict()
    for file in files:
        with open(file, newline="") as table:
            for row in csv.DictReader(table, delimiter="\t"):
                key = (row["set"], row["photo"])
                photo = photos.setdefault(key, {"set": row["set"], "photo": row["photo"],
                                                 "subject": row["subject"] == "1", "cuts": {}})
                if row["kind"] in photo["cuts"]:
                    continue  # the same answer in another table
                for name, value in row.items():
                    if name not in ("set", "photo", "kind", "mainClass", "refusedBy"):
                        row[name] = float(value)
                photo["cuts"][row["kind"]] = row
                if "mainClass" in row:
                    photo["mainClass"] = row["mainClass"]
                if "byTheOtherRules" in row:
                    photo["byTheOtherRules"] = row["byTheOtherRules"] == 1
    for photo in photos.values():
        answer = photo["cuts"].get("answer")
        if answer and answer["overlap"] < -1.5:
            del photo["cuts"]["answer"]  # refused today
    return list(photos.values())


def outcome(photo, kind):
    """'right', 'wrong' or 'refused' for answering with the cut `kind` (None: no answer)."""
    if kind is None:
        return "refused"
    if not photo["subject"]:
        return "wrong"
    return "right" if photo["cuts"][kind]["overlap"] >= RIGHT else "wrong"


def tally(photos, decide):
    counts = {"right": 0, "wrong": 0, "refused": 0}
    for photo in photos:
        counts[outcome(photo, decide(photo))] += 1
    counts["score"] = counts["right"] - WRONG_WEIGHT * counts["wrong"]
    return counts


def autoai(photo, kind):
    """What autoAI gives when the foreground request answers with `kind` (None: it refuses, and the
    person request and the colour key have their turn)."""
    if kind == "nothing":
        return None
    if kind is None and "fallback" in photo["cuts"]:
        return "fallback"
    return kind


CANDIDATES = ("search", "box", "centre")
IOU = {"answer": "iouAnswer", "search": "iouSearch", "centre": "iouCentre", "box": "iouBox"}


def agreement(photo, kind):
    """How well the cut `kind` agrees with another seeding's: its best intersection over union with
    a candidate other than itself and, for today's answer, other than the candidate it came from
    (the one it overlaps most)."""
    cut = photo["cuts"][kind]
    others = sorted((cut[IOU[other]] for other in CANDIDATES if other != kind and other in photo["cuts"]),
                    reverse=True)
    if kind == "answer":
        others = others[1:]
    return others[0] if others else 0.0


def source(photo):
    """The candidate today's answer came from: the one it overlaps most."""
    answer = photo["cuts"]["answer"]
    present = [kind for kind in CANDIDATES if kind in photo["cuts"]]
    return max(present, key=lambda kind: answer[IOU[kind]]) if present else None


def signal(photo, kind, name):
    if name == "agreement":
        return agreement(photo, kind)
    if kind == "answer":
        kind = source(photo)
    return photo["cuts"][kind][name]


def answered_before(photo):
    """Whether the rules before the last step (a cut standing far apart) answer: tables written
    before that step was made have only those rules' answers."""
    return "answer" in photo["cuts"] and photo.get("byTheOtherRules", True)


def sure_person(photo):
    """The detector is sure of a person: the person request's photo (as today)."""
    return not answered_before(photo) and photo["mainClass"] == "person" and any(
        cut.get("mainScore", 0) >= 0.45 for cut in photo["cuts"].values())


# The families of rules, each a function of its thresholds returning a decision, and the grid
# of thresholds searched. Few signals each.
def today():
    """The rules before the last step (the base the families change)."""
    return lambda photo: "answer" if answered_before(photo) else None


def engine():
    """What the built engine answers: the "answer" rows."""
    return lambda photo: "answer" if "answer" in photo["cuts"] else None


def vetoed(least_agreement):
    """Today's answer, given only where another seeding's cut agrees with it."""
    def decide(photo):
        if not answered_before(photo):
            return None
        return "answer" if agreement(photo, "answer") >= least_agreement else None
    return decide


def rescued(base, kinds, least_agreement, least_apartness, most_frame, least_support):
    """`base`, and where it gives nothing (and the detector is not sure of a person) the first of
    `kinds` whose cut another seeding's agrees with, standing apart, clear of the frame and found
    from enough of the classical seedings."""
    def decide(photo):
        chosen = base(photo)
        if chosen is not None or answered_before(photo) or sure_person(photo):
            return chosen
        for kind in kinds:
            if kind in photo["cuts"] and agreement(photo, kind) >= least_agreement and \
                    photo["cuts"][kind]["apartness"] >= least_apartness and photo["cuts"][kind]["frame"] <= most_frame \
                    and photo["cuts"][kind]["support"] >= least_support:
                return kind
        return None
    return decide


def best_pair(photo):
    """The two candidates that agree best, and their intersection over union."""
    present = [kind for kind in CANDIDATES if kind in photo["cuts"]]
    pairs = [(photo["cuts"][a][IOU[b]], a, b) for i, a in enumerate(present) for b in present[i + 1:]]
    return max(pairs) if pairs else (0.0, None, None)


def consensus(rescue):
    """Today's choice of answering or not (and `rescue`'s), but the answer taken from the two
    candidates that agree best: today's own cut when it is one of them."""
    def decide(photo):
        chosen = rescue(photo)
        if chosen is None:
            return None
        _, a, b = best_pair(photo)
        if a is None:
            return chosen
        mine = source(photo) if chosen == "answer" else chosen
        if mine in (a, b):
            return chosen
        return a
    return decide


def agreed_only(base, least_agreement):
    """`base`'s answers, given only where the two candidates that agree best agree this well."""
    def decide(photo):
        chosen = base(photo)
        return chosen if chosen is not None and best_pair(photo)[0] >= least_agreement else None
    return decide


def opened(base, like, most_spread):
    """`base`, its answer with the holes coloured like the ground opened (see --opened-holes) where
    the ground round it is this plain."""
    kind = f"opened{like}"
    def decide(photo):
        chosen = base(photo)
        if chosen == "answer" and kind in photo["cuts"] and photo["cuts"][kind]["spread"] <= most_spread:
            return kind
        return chosen
    return decide


SPREADS = [0, 5, 10, 15, 20, 30, 40, 1000]


def share_of(photo, kind):
    """The share of the frame the cut `kind` takes (today's answer: as given)."""
    return photo["cuts"][kind]["share"]


def floored(base, least_share, everywhere):
    """`base`, refusing a foreground answer that takes less than this share of the frame; with
    `everywhere`, what autoAI falls back on as well."""
    def decide(photo):
        chosen = base(photo)
        if chosen is not None and share_of(photo, chosen) < least_share:
            chosen = None
        if chosen is None and everywhere and "fallback" in photo["cuts"] and \
                share_of(photo, "fallback") < least_share:
            return "nothing"
        return chosen
    return decide


def floored_unless_found(base, least_share, least_support):
    """`base`, refusing a foreground answer that takes less than this share of the frame unless at
    least this many of the classical seedings find it."""
    def decide(photo):
        chosen = base(photo)
        if chosen is None or share_of(photo, chosen) >= least_share:
            return chosen
        return chosen if signal(photo, chosen, "support") >= least_support else None
    return decide


# Least first: a floor no set asks for stays off.
SHARES = [0.0, 0.005, 0.01, 0.015, 0.02, 0.03, 0.04, 0.05]


def weak_outline(photo, kind, name):
    """The share of the cut `kind`'s outline (today's answer: as given) running on weak edges."""
    return photo["cuts"][kind].get(name, -1.0)


def outlined(base, name, most_weak):
    """`base`, refusing a foreground answer whose outline runs on edges weaker than the picture's
    mean (times 1, 1.5 or 2; `weakLow15`: its lowest third only) for more than this share of its
    length: a cut that stops inside the subject (a goat's legs) follows no edge there."""
    def decide(photo):
        chosen = base(photo)
        if chosen == "answer" and weak_outline(photo, chosen, name) > most_weak:
            return None
        return chosen
    return decide


# Off first: a ceiling no set asks for stays off.
WEAK_SHARES = [1.01, 0.9, 0.8, 0.7, 0.6, 0.55, 0.5, 0.45, 0.4, 0.35, 0.3, 0.25, 0.2, 0.15, 0.1]
WEAK_SIGNALS = ("weak10", "weak15", "weak20", "weakLow15")


def ground_coloured(base, like, most_share, most_spread):
    """`base`, refusing a foreground answer of which more than this share lies in parts coloured
    like the ground round it (as near its mean as the share `like` of that ground; see
    --opened-holes, whose table gives it) where that ground is at most this spread: a hole of the
    ground filled in (between a fox's legs, inside a tub's stand)."""
    kind = f"opened{like}"
    def decide(photo):
        chosen = base(photo)
        row = photo["cuts"].get(kind)
        if chosen == "answer" and row and row["groundShare"] > most_share and row["spread"] <= most_spread:
            return None
        return chosen
    return decide


# Off first.
GROUND_SHARES = [1.01, 0.5, 0.4, 0.3, 0.25, 0.2, 0.15, 0.12, 0.1, 0.08, 0.06, 0.05, 0.04, 0.03, 0.02]
GROUND_SPREADS = [1000, 80, 60, 40, 20, 10]


def given_back(base, most_given):
    """`base`, refusing a foreground answer of which GrabCut seeded from that answer alone gives
    more than this share back to the ground (see --cutout-features): holes a fill closed over the
    ground (between a fox's legs, inside a tub's stand), ground taken along at the edge."""
    def decide(photo):
        chosen = base(photo)
        if chosen == "answer" and photo["cuts"]["answer"].get("givenBack", -1) > most_given:
            return None
        return chosen
    return decide


def engine_vetoed(least_agreement, boxed_only):
    """The engine's answer, refused where no other seeding's cut agrees with it this well (with
    `boxed_only`, only where the detector boxed an object): a part of the subject (a sea stack's
    sunlit top, an astronaut's arm) that one seeding alone finds."""
    def decide(photo):
        if "answer" not in photo["cuts"]:
            return None
        if boxed_only and photo["cuts"]["answer"]["iouBox"] < 0:
            return "answer"
        return "answer" if agreement(photo, "answer") >= least_agreement else None
    return decide


VETO_AGREEMENTS = [0.0, 0.1, 0.2, 0.3, 0.34, 0.36, 0.38, 0.4, 0.45, 0.5, 0.6]


# Off first.
GIVEN_BACK = [1.01, 0.3, 0.25, 0.2, 0.18, 0.16, 0.15, 0.14, 0.13, 0.12, 0.11, 0.1, 0.09, 0.08, 0.07, 0.06, 0.05]


def held_by(photo, whole):
    """How the engine's answer sits in the cut `whole` (the box cut or the centre box cut): the share
    of the answer that cut holds and the answer's size against that cut's (None without both)."""
    answer, other = photo["cuts"].get("answer"), photo["cuts"].get(whole)
    if answer is None or other is None or other["share"] <= 0 or answer["share"] <= 0:
        return None
    iou = max(answer[IOU[whole]], 0.0)
    common = iou * (answer["share"] + other["share"]) / (1 + iou)
    return min(1.0, common / answer["share"]), answer["share"] / other["share"]


def completed(base, whole, least_held, most_part, least_apart, most_frame, refuse_only):
    """`base`, where its answer is mostly held by the cut `whole` and makes at most this share of
    it (a dish without its plate, a model without its stand): that cut where it stands apart this
    much and keeps this clear of the frame, else nothing (with `refuse_only`, nothing)."""
    def decide(photo):
        chosen = base(photo)
        if chosen != "answer":
            return chosen
        held = held_by(photo, whole)
        if held is None or held[0] < least_held or held[1] > most_part:
            return chosen
        other = photo["cuts"][whole]
        if not refuse_only and other["apartness"] >= least_apart and other["coherent"] == 1 and \
                other["frame"] <= most_frame:
            return whole
        return None
    return decide


def small_in_box(base, most_part, boxed_only=False):
    """`base`, refusing an answer that takes at most this share of the main object's box (the
    detector's box of the whole much larger than the cut); with `boxed_only`, only an answer the
    rules on the detector's boxes gave (not one found standing apart without them)."""
    def decide(photo):
        chosen = base(photo)
        if chosen != "answer" or photo["cuts"]["answer"].get("boxShare", -1) <= 0:
            return chosen
        if boxed_only and not photo.get("byTheOtherRules", True):
            return chosen
        return None if photo["cuts"]["answer"]["share"] <= most_part * photo["cuts"]["answer"]["boxShare"] else chosen
    return decide


def engine_rescued(kinds, least_agreement, least_apartness, most_frame, least_support, least_score):
    """The engine's answer, and where it gives none (and the detector is not sure of a person), the
    first of `kinds` whose cut another seeding's agrees with, standing apart, clear of the frame,
    found from enough seedings, on a box the detector scores at least this much."""
    def decide(photo):
        if "answer" in photo["cuts"]:
            return "answer"
        if photo.get("mainClass") == "person" and photo["cuts"] and \
                max(cut.get("mainScore", 0) for cut in photo["cuts"].values()) >= 0.45:
            return None
        for kind in kinds:
            if kind in photo["cuts"]:
                cut = photo["cuts"][kind]
                if agreement(photo, kind) >= least_agreement and cut["apartness"] >= least_apartness and \
                        cut["frame"] <= most_frame and cut["support"] >= least_support and \
                        cut.get("mainScore", 0) >= least_score:
                    return kind
        return None
    return decide


def ground_refusal_given_back(least_agreement, least_apartness, least_support):
    """The engine's answer, and where the other rules gave a cut that the last checks refused (one
    coloured like its ground, a sliver) the best agreeing pair's first cut, when the pair agrees
    this well and both stand apart this much and are found from this many seedings."""
    def decide(photo):
        if "answer" in photo["cuts"]:
            return "answer"
        if not photo.get("byTheOtherRules", False):
            return None
        agreeing, a, b = best_pair(photo)
        if a is None or agreeing < least_agreement:
            return None
        pair = (photo["cuts"][a], photo["cuts"][b])
        if all(cut["apartness"] >= least_apartness and cut["support"] >= least_support for cut in pair):
            return a
        return None
    return decide


def fuller_from_box(base, least_apart, most_frame, least_agreement, least_ratio):
    """`base`, its answer given by the rules on the detector's boxes from the sure classical cut
    replaced by the box cut where that agrees with it this well (intersection over union), is at
    least this many times its size, stands this far apart and keeps this clear of the frame: the
    sure cut left out a part of the object the box cut holds (a pancake stack's plate)."""
    def decide(photo):
        chosen = base(photo)
        if chosen != "answer" or not photo.get("byTheOtherRules", True) or source(photo) != "search":
            return chosen
        box, answer = photo["cuts"].get("box"), photo["cuts"]["answer"]
        if box and box["coherent"] == 1 and box["apartness"] >= least_apart and box["frame"] <= most_frame and \
                answer["iouBox"] >= least_agreement and box["share"] >= least_ratio * answer["share"]:
            return "box"
        return chosen
    return decide


def whole_apart(base, most_lost):
    """`base`, its box cut given for a sure cut that is a part of it (held nearly whole by it, less than
    0.7 of it) refused where the part stands apart more than this further than the whole (the box
    cut took ground along); the cut standing far apart that most seedings find (1.4, 3) then has
    its turn, as where the other rules refuse."""
    def decide(photo):
        chosen = base(photo)
        cuts = photo["cuts"]
        if chosen != "answer" or not photo.get("byTheOtherRules", True) or "search" not in cuts or "box" not in cuts:
            return chosen
        part, whole, answer = cuts["search"], cuts["box"], cuts["answer"]
        held = held_by({"cuts": {"answer": part, "box": whole}}, "box") if part["share"] > 0 else None
        if answer["iouBox"] < 0.95 or part["searchSure"] != 1 or held is None or held[0] < 0.95 or held[1] >= 0.7:
            return chosen
        if part["apartness"] - whole["apartness"] <= most_lost:
            return chosen
        for kind in CANDIDATES:
            if kind in cuts and cuts[kind]["support"] >= 3 and cuts[kind]["apartness"] >= 1.4:
                return kind
        return None
    return decide


HELD = [1.01, 0.95, 0.9, 0.8, 0.7]
PARTS = [0.0, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]
COMPLETE_APART = [10.0, 1.4, 1.2, 1.1, 1.0, 0.9, 0.8, 0.7]
BOX_PARTS = [0.0, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.5]


# Strictest first: among thresholds that score alike on the sets fitted on, the strictest wins.
AGREEMENTS = [1.01, 0.97, 0.95, 0.93, 0.9, 0.85, 0.8, 0.7, 0.6, 0.5, 0.0]
RESCUE_AGREEMENTS = [1.01, 0.97, 0.95, 0.93, 0.9, 0.85, 0.8, 0.7, 0.5, 0.0]
APARTNESS = [1.6, 1.5, 1.4, 1.3, 1.2, 1.1, 1.0, 0.9, 0.8]
FRAMES = [0.0, 0.02, 0.1, 1.0]
SUPPORTS = [5, 4, 3, 2]

FAMILIES = OrderedDict([
    ("today", [((), today())]),
    ("the engine as built (its answers in the table)", [((), engine())]),
    ("today, vetoed unless another cut agrees (agreement)",
     [((a,), vetoed(a)) for a in AGREEMENTS]),
    ("today, refusals rescued by agreeing cuts (agreement, apartness, frame, support)",
     [((a, p, f, n), rescued(today(), CANDIDATES, a, p, f, n))
      for a in RESCUE_AGREEMENTS for p in APARTNESS for f in FRAMES for n in SUPPORTS]),
    ("today, refusals rescued by cuts standing apart that most seedings find (apartness, support)",
     [((p, n), rescued(today(), CANDIDATES, 0.0, p, 1.0, n)) for p in APARTNESS for n in SUPPORTS]),
    ("today, with holes coloured like a plain ground opened (likeness, spread)",
     [((l, m), opened(today(), l, m)) for l in (25, 50, 75, 90) for m in SPREADS]),
    ("vetoed and rescued (agreement veto, agreement, apartness, frame, support)",
     [((v, a, p, f, n), rescued(vetoed(v), CANDIDATES, a, p, f, n))
      for v in AGREEMENTS for a in RESCUE_AGREEMENTS for p in APARTNESS for f in FRAMES for n in SUPPORTS]),
    ("today with the last step as built (apartness 1.4, support 3)",
     [((), rescued(today(), CANDIDATES, 0.0, 1.4, 1.0, 3))]),
    ("as built, no foreground cut under a share of the frame (least share)",
     [((m,), floored(rescued(today(), CANDIDATES, 0.0, 1.4, 1.0, 3), m, False)) for m in SHARES]),
    ("as built, no autoAI cut under a share of the frame (least share)",
     [((m,), floored(rescued(today(), CANDIDATES, 0.0, 1.4, 1.0, 3), m, True)) for m in SHARES]),
    ("as built, no foreground cut under a share of the frame that few seedings find (least share, support)",
     [((m, n), floored_unless_found(rescued(today(), CANDIDATES, 0.0, 1.4, 1.0, 3), m, n))
      for m in SHARES for n in (6, 5, 4, 3, 2, 1)]),
    ("the same, the strictest floor first among equals (least share, support)",
     [((m, n), floored_unless_found(rescued(today(), CANDIDATES, 0.0, 1.4, 1.0, 3), m, n))
      for m in reversed(SHARES) for n in (6, 5, 4, 3, 2, 1)]),
    ("the engine as built, no cut whose outline runs on weak edges for more than a share of it (signal, most share)",
     [((n, m), outlined(engine(), n, m)) for n in WEAK_SIGNALS for m in WEAK_SHARES]),
] + [
    (f"the engine as built, no cut whose outline runs on weak edges ({n}) for more than a share of it (most share)",
     [((m,), outlined(engine(), n, m)) for m in WEAK_SHARES]) for n in WEAK_SIGNALS
] + [
    ("the engine as built, no cut holding parts coloured like its ground (likeness, most share, most spread)",
     [((l, m, g), ground_coloured(engine(), l, m, g)) for l in (25, 50, 75, 90) for m in GROUND_SHARES
      for g in GROUND_SPREADS]),
] + [
    (f"the engine as built, no cut holding parts coloured like its ground (likeness {l}; most share, most spread)",
     [((m, g), ground_coloured(engine(), l, m, g)) for m in GROUND_SHARES for g in GROUND_SPREADS])
    for l in (25, 50, 75, 90)
] + [
    (f"the engine as built, no cut holding parts coloured like its ground (likeness {l}; most share)",
     [((m,), ground_coloured(engine(), l, m, 1000)) for m in GROUND_SHARES])
    for l in (25, 50, 75, 90)
] + [
    ("the engine as built, no cut of which a cut seeded from it gives back more than a share (most share)",
     [((m,), given_back(engine(), m)) for m in GIVEN_BACK]),
    ("the engine as built, refused unless another seeding's cut agrees (most agreement)",
     [((a,), engine_vetoed(a, False)) for a in VETO_AGREEMENTS]),
    ("the engine as built, refused where the detector boxed an object unless another seeding's cut agrees (most agreement)",
     [((a,), engine_vetoed(a, True)) for a in VETO_AGREEMENTS]),
    ("the engine as built, a part of the box cut completed to it (least held, most part, least apartness, most frame)",
     [((h, m, a, f), completed(engine(), "box", h, m, a, f, False))
      for h in HELD for m in PARTS for a in COMPLETE_APART for f in FRAMES]),
    ("the engine as built, a part of the box cut refused (least held, most part)",
     [((h, m), completed(engine(), "box", h, m, 0, 1, True)) for h in HELD for m in PARTS]),
    ("the engine as built, a part of the centre cut completed to it (least held, most part, least apartness, most frame)",
     [((h, m, a, f), completed(engine(), "centre", h, m, a, f, False))
      for h in HELD for m in PARTS for a in COMPLETE_APART for f in FRAMES]),
    ("the engine as built, a part of the centre cut refused (least held, most part)",
     [((h, m), completed(engine(), "centre", h, m, 0, 1, True)) for h in HELD for m in PARTS]),
    ("the engine as built, a cut small in the detector's box refused (most share of the box)",
     [((m,), small_in_box(engine(), m)) for m in BOX_PARTS]),
    ("the engine as built, a cut small in the detector's box or a part of the centre cut refused (most share of the box, least held, most part)",
     [((m, h, q), completed(small_in_box(engine(), m), "centre", h, q, 0, 1, True))
      for m in BOX_PARTS for h in HELD for q in PARTS]),
    ("the engine as built, a cut small in the detector's box (the box rules' answers only, or all) or a part of the centre cut refused (boxed only, most share of the box, least held, most part)",
     [((o, m, h, q), completed(small_in_box(engine(), m, o), "centre", h, q, 0, 1, True))
      for o in (True, False) for m in BOX_PARTS for h in HELD for q in PARTS]),
    ("the engine as built, refusals of the last checks given back where two seedings agree (agreement, apartness, support)",
     [((a, p, n), ground_refusal_given_back(a, p, n)) for a in RESCUE_AGREEMENTS
      for p in [1.6, 1.5, 1.4, 1.3, 1.2, 1.1, 1.0, 0.9, 0.8, 0.0] for n in SUPPORTS + [0]]),
    ("the engine as built, refusals rescued (agreement, apartness, frame, support, least box score)",
     [((a, p, f, n, c), engine_rescued(CANDIDATES, a, p, f, n, c))
      for a in RESCUE_AGREEMENTS for p in APARTNESS for f in FRAMES for n in SUPPORTS for c in (0.0, 0.3, 0.5)]),
    ("the engine as built, a sure cut the box cut holds with more given as the box cut (least apartness, most frame, least agreement, least size)",
     [((p, f, q, g), fuller_from_box(engine(), p, f, q, g)) for p in [10.0, 1.6, 1.5, 1.4, 1.3, 1.2, 1.1, 1.0]
      for f in [0.0, 0.02, 0.1, 0.2, 1.0] for q in [0.9, 0.8, 0.7, 0.6, 0.5] for g in [1.0, 1.05, 1.1, 1.2]]),
    ("the engine as built, a part's box cut refused where it stands less far apart than the part (most apartness lost)",
     [((m,), whole_apart(engine(), m)) for m in [10.0, 0.5, 0.4, 0.3, 0.25, 0.2, 0.15, 0.1, 0.05, 0.0, -0.05, -0.1]]),
    ("answers from the best agreeing pair",
     [((), consensus(today()))]),
    ("answers from the best agreeing pair, given only where that pair agrees (agreement)",
     [((v,), consensus(agreed_only(today(), v))) for v in AGREEMENTS]),
    ("answers from the best agreeing pair, refusals rescued (agreement, apartness, frame, support)",
     [((a, p, f, n), consensus(rescued(today(), CANDIDATES, a, p, f, n)))
      for a in RESCUE_AGREEMENTS for p in APARTNESS for f in FRAMES for n in SUPPORTS]),
])


def score_of(photos, decide):
    return tally(photos, lambda photo: autoai(photo, decide(photo)))


def leave_one_set_out(photos, grid):
    """Per set: the thresholds best on the other sets (the strictest among equals: listed first
    wins only when strictly better), and the figures on the set left out."""
    sets = list(OrderedDict.fromkeys(photo["set"] for photo in photos))
    rows = []
    for left in sets:
        fitted = [photo for photo in photos if photo["set"] != left]
        best = max(grid, key=lambda entry: score_of(fitted, entry[1])["score"])
        rows.append((left, best[0], score_of([p for p in photos if p["set"] == left], best[1])))
    return rows


def main(args):
    # --only TEXT: score only the families whose name holds TEXT (the large grids take minutes).
    only = ""
    if args[:1] == ["--only"]:
        only, args = args[1], args[2:]
    files = args
    photos = load(files)
    sets = list(OrderedDict.fromkeys(photo["set"] for photo in photos))
    for name, grid in FAMILIES.items():
        if only not in name and name != "today":
            continue
        # Families that change the engine as built are set beside it rather than beside today.
        base_rule = engine() if name.startswith("the engine as built") else today()
        baseline = {s: score_of([p for p in photos if p["set"] == s], base_rule) for s in sets}
        print(f"\n{name}")
        total = {"right": 0, "wrong": 0, "refused": 0, "score": 0}
        base_total = {"right": 0, "wrong": 0, "refused": 0, "score": 0}
        for left, params, counts in leave_one_set_out(photos, grid):
            base = baseline[left]
            for key in total:
                total[key] += counts[key]
                base_total[key] += base[key]
            print(f"  {left:24} left out {counts['right']:3d} right {counts['wrong']:2d} wrong  score {counts['score']:4d}"
                  f"   today {base['right']:3d} / {base['wrong']:2d}  {base['score']:4d}   fitted {params}")
        print(f"  {'sum':24} left out {total['right']:3d} right {total['wrong']:2d} wrong  score {total['score']:4d}"
              f"   today {base_total['right']:3d} / {base_total['wrong']:2d}  {base_total['score']:4d}")
        best = max(grid, key=lambda entry: score_of(photos, entry[1])["score"])
        counts = score_of(photos, best[1])
        print(f"  fitted on all sets: {best[0]}  {counts['right']} right {counts['wrong']} wrong score {counts['score']}")


if __name__ == "__main__":
    main(sys.argv[1:])
