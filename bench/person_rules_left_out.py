#!/usr/bin/env python3
"""Chooses the person request's answer rules by leaving one photo set out.

Reads the table `SegmentationBench --people-signals` prints (one row per photo, its truth and the
signals the rules decide by). A rule says, from a photo's signals, whether the request answers
with the mask it found; a photo scores +1 when it shows people and the answer's overlap with
their drawn mask is at least 0.8 (any answer, where no mask is drawn for them), and -3 when it
shows nobody and the request answers all the same.

For each set, the rule scoring best on all the other sets is scored on it; the left-out sums of
that choice and of today's rule are printed side by side, then the rule chosen on all sets, and
last today's rule with each other answer the table measured, per set (see `alternatives`).

    build/bench/SegmentationBench --people-signals Tests/Fixtures/segmentation > signals.tsv
    python3 bench/person_rules_left_out.py signals.tsv
"""

import csv
import itertools
import sys

WRONG = 3
# The least hatching of a box answer in grey that the request refuses (not chosen on the grid).
HATCHING = 0.25
# The least share of the frame the largest sure box covers for the skin colours to be asked (not
# chosen on the grid: halfway between the people and the figures either side of it).
SKIN_FROM_BOX = 0.42

# The rule the person request follows today, as the grid's parameters give it.
TODAY = {"unsure": 0.5, "share": 1.0, "skin": None, "agreement": 0.6, "faint": 0.2, "faint_share": 0.2,
         "face_box": 0.52, "skin_most": 0.825}


def axes():
    """Each parameter's values, in order."""
    # The sure boxes' least unsure share; the largest share of the frame a mask may cover.
    unsures = [round(0.4 + 0.025 * i, 3) for i in range(9)]
    shares = [0.5, 0.6, 1.0]
    # None: no colour asked; otherwise the mask needs a face in it or this share in skin colours.
    skins = [None, 0.2]
    # The two looks' least agreement.
    agreements = [0.5, 0.55, 0.6, 0.65, 0.7]
    # Where the detector looked and is sure of nobody, the looks may still answer when it scored a
    # person at least `faint` somewhere and they mark at most `faint_share` of the frame (None:
    # never, a score above any, so last on its axis).
    faints = [0.15, 0.2, 0.25, 0.3, 0.35, 0.4, None]
    faint_shares = [0.05, 0.1, 0.2, 0.4, 1.0]
    # A sure box covering at least this share of the frame needs a face in the mask (None: never,
    # a share above any, so last on its axis).
    face_boxes = sorted([round(0.3 + 0.05 * i, 2) for i in range(13)] + [0.52]) + [None]
    # The largest share of a sure boxes' mask in skin colours: a coin, a statue or a painting shows
    # the colours of skin nearly all over, a person also clothes and hair (None: never asked).
    skin_mosts = [0.75, 0.8, 0.825, 0.85, 0.9, 0.95, None]
    return {"unsure": unsures, "share": shares, "skin": skins, "agreement": agreements, "faint": faints,
            "faint_share": faint_shares, "face_box": face_boxes, "skin_most": skin_mosts}


def grid():
    names = list(axes())
    for values in itertools.product(*axes().values()):
        yield dict(zip(names, values))


def plateau(rules, scores):
    """Per rule, the share of its neighbours on the grid (one parameter one step away) that score as
    much: among rules scoring the same, one in the middle of their plateau is chosen, not one at
    its edge (a threshold halfway between the examples either side of it). A share, so that the
    value at the end of an axis (None, "not asked") is not passed over for having one neighbour."""
    values = axes()
    at = {tuple(rule.values()): i for i, rule in enumerate(rules)}
    names = list(values)
    counts = []
    for i, rule in enumerate(rules):
        count = neighbours = 0
        key = list(rule.values())
        for d, name in enumerate(names):
            k = values[name].index(rule[name])
            for step in (-1, 1):
                if 0 <= k + step < len(values[name]):
                    other = key.copy()
                    other[d] = values[name][k + step]
                    count += scores[at[tuple(other)]] == scores[i]
                    neighbours += 1
        counts.append(count / neighbours)
    return counts


class Table:
    """The photos as bits of integers: one set of photos per condition, and/or-ed per rule."""

    def __init__(self, rows):
        self.rows = rows
        self.sets = list(dict.fromkeys(r["set"] for r in rows))
        self.in_set = [self.bits(lambda r, name=name: r["set"] == name) for name in self.sets]
        self.marked = self.bits(lambda r: r["mask_share"] > 0)
        self.right = self.bits(lambda r: r["person"] and (not r["drawn"] or r["permissive_overlap"] >= 0.8))
        self.nobody = self.bits(lambda r: not r["person"])
        self.cache = {}

    def bits(self, condition):
        return sum(1 << i for i, r in enumerate(self.rows) if condition(r))

    def condition(self, key, condition):
        if key not in self.cache:
            self.cache[key] = self.bits(condition)
        return self.cache[key]

    def answers(self, rule):
        share = self.condition(("share", rule["share"]), lambda r: r["mask_share"] <= rule["share"])
        skin = ~0 if rule["skin"] is None else self.condition(
            ("skin", rule["skin"]), lambda r: r["face_in_mask"] or r["skin_share"] >= rule["skin"])
        boxes = self.condition(("unsure", rule["unsure"]), lambda r: r["from_boxes"] and r["kept_sure"] > 0
                               and r["least_unsure"] <= rule["unsure"])
        if rule["face_box"] is not None:
            boxes &= self.condition(("face_box", rule["face_box"]), lambda r: r["largest_sure_box"] < rule["face_box"]
                                    or r["face_in_mask"])
        if rule["skin_most"] is not None:
            boxes &= self.condition(("skin_most", rule["skin_most"]), lambda r: r["largest_sure_box"] < SKIN_FROM_BOX
                                    or r["skin_share"] <= rule["skin_most"])
        # A grey mask whose tones change line by line (an engraving) is no one's; tables measured
        # before the signal was printed leave it out.
        boxes &= self.condition(("hatching",), lambda r: r.get("hatching", 0) < HATCHING)
        looks = self.condition(("agreement", rule["agreement"]), lambda r: not r["from_boxes"]
                               and r["look_share"] >= 0.003 and r["look_agreement"] >= rule["agreement"]
                               and r["face_in_looks"])
        allowed = self.condition(("faint", rule["faint"], rule["faint_share"]), lambda r: not r["looked"]
                                 or r["detector_sure"] or (rule["faint"] is not None and r["best_score"] >= rule["faint"]
                                                           and r["look_share"] <= rule["faint_share"]))
        return self.marked & share & skin & (boxes | (looks & allowed))

    def per_set(self, rule):
        """Found (>= 0.8) and wrong finds per set."""
        yes = self.answers(rule)
        found = [bin(yes & self.right & s).count("1") for s in self.in_set]
        wrong = [bin(yes & self.nobody & s).count("1") for s in self.in_set]
        return found, wrong


def distance(rule):
    """How far a rule is from today's: the checks it adds or drops (a parameter None on one side
    only), and the sum of its thresholds' differences. Among rules scoring the same, the fewest
    checks changed win (a check comes in or goes only where the data ask for it), then the middle
    of their plateau, then the thresholds nearest today's."""
    switched, moved = 0, 0.0
    for name, value in rule.items():
        if (value is None) != (TODAY[name] is None):
            switched += 1
        elif value is not None:
            moved += abs(value - TODAY[name])
    return switched, moved


def read(path):
    with open(path) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for row in rows:
        for key in row:
            if key not in ("set", "photo", "refused_by"):
                row[key] = float(row[key])
    return rows


def describe(rule):
    text = f"u<={rule['unsure']} agree>={rule['agreement']}"
    if rule["share"] < 1:
        text += f" share<={rule['share']}"
    if rule["skin"] is not None:
        text += f" skin>={rule['skin']}"
    if rule["faint"] is not None:
        text += f" faint>={rule['faint']}&look<={rule['faint_share']}"
    if rule["face_box"] is not None:
        text += f" face-box>={rule['face_box']}"
    if rule["skin_most"] is not None:
        text += f" box-skin<={rule['skin_most']}"
    return text


def main():
    t = Table(read(sys.argv[1]))
    sets = t.sets
    today_yes = t.answers(TODAY)
    mismatched = [r["photo"] for i, r in enumerate(t.rows) if bool(today_yes >> i & 1) != bool(r["answered"])]
    if mismatched:
        print("today's rule not reproduced on:", " ".join(mismatched))
    rules = list(grid())
    found, wrong, scores = [], [], []
    for rule in rules:
        f, w = t.per_set(rule)
        found.append(f)
        wrong.append(w)
        scores.append([a - WRONG * b for a, b in zip(f, w)])
    distances = [distance(rule) for rule in rules]
    today_found, today_wrong = t.per_set(TODAY)
    today = [a - WRONG * b for a, b in zip(today_found, today_wrong)]
    print(f"{'left out':24} {'rule chosen on the others':46} {'left-out (found/wrong)':>22} {'today':>16}")
    total = [0, 0]
    for k, left in enumerate(sets):
        trained = [sum(score) - score[k] for score in scores]
        middle = plateau(rules, trained)
        i = max(range(len(rules)), key=lambda j: (trained[j], -distances[j][0], middle[j], -distances[j][1]))
        total[0] += scores[i][k]
        total[1] += today[k]
        print(f"{left:24} {describe(rules[i]):46} {scores[i][k]:12} ({found[i][k]:2}/{wrong[i][k]:2})"
              f" {today[k]:8} ({today_found[k]:2}/{today_wrong[k]:2})")
    print(f"{'sum':24} {'':46} {total[0]:12} {'':7} {total[1]:8}")
    whole = [sum(score) for score in scores]
    middle = plateau(rules, whole)
    i = max(range(len(rules)), key=lambda j: (whole[j], -distances[j][0], middle[j], -distances[j][1]))
    print(f"chosen on all sets: {describe(rules[i])}: {sum(scores[i])} ({sum(found[i])}/{sum(wrong[i])});"
          f" today {sum(today)} ({sum(today_found)}/{sum(today_wrong)})")

    alternatives(t)
    missed(t)


def missed(t):
    """The photos with people today's rule does not find right (>= 0.8 where a mask is drawn), each
    with the rule that refused the answer ("-": it answers, with too little of them) and the
    overlap of the mask it would give: a miss is mended at the stage that drops it."""
    if "refused_by" not in t.rows[0]:
        return
    base = t.answers(TODAY)
    print()
    print(f"{'people missed':48} {'refused by':18} {'overlap if answered':>19}")
    for i, r in enumerate(t.rows):
        answered = bool(base >> i & 1)
        if r["person"] and not (answered and (not r["drawn"] or r["permissive_overlap"] >= 0.8)):
            print(f"{r['set'] + ' ' + r['photo']:48} {r['refused_by']:18} {r['permissive_overlap']:19.3f}")


def alternatives(t):
    """Today's rule with each other answer the table measured, per set: the large boxes passed over
    as no one's taken back (they then need a face, as every box also taken for an animal does), a
    row of boxes about as tall as each other taken as sure people where the detector is sure of
    nobody (least score, least number of boxes), the skin rule sparing a mask with a face in it,
    and a box answer refused where its mask shows no skin colour at all."""
    rows = t.rows
    if "revived_answered" not in rows[0]:
        return
    base = t.answers(TODAY)

    def scored(answer, right):
        per = []
        for name in t.sets:
            found = sum(1 for i, r in enumerate(rows) if r["set"] == name and answer(i, r) and right(i, r))
            wrong = sum(1 for i, r in enumerate(rows) if r["set"] == name and answer(i, r) and not r["person"])
            per.append(found - WRONG * wrong)
        return per

    def today_right(r):
        return r["person"] and (not r["drawn"] or r["permissive_overlap"] >= 0.8)

    def replaced(where, answered, overlap):
        return scored(lambda i, r: answered(r) if where(r) else bool(base >> i & 1),
                      lambda i, r: r["person"] and (not r["drawn"] or (overlap(r) if where(r)
                                                                       else r["permissive_overlap"]) >= 0.8))

    today = scored(lambda i, r: bool(base >> i & 1), lambda i, r: today_right(r))
    lines = [("today", today),
             ("no one's boxes taken back", replaced(lambda r: r["animal_like"] > 0, lambda r: r["revived_answered"] > 0,
                                                    lambda r: r["revived_overlap"]))]
    for floor in (25, 30, 35, 40):
        for least in (2, 3, 5):
            lines.append((f"rows of {least}+ from {floor / 100:.2f}",
                          replaced(lambda r: not r["detector_sure"] and r[f"group{floor}"] >= least,
                                   lambda r: r[f"group{floor}_answered"] > 0, lambda r: r[f"group{floor}_overlap"])))
    spared = t.condition(("spared",), lambda r: r["from_boxes"] and r["kept_sure"] > 0 and r["mask_share"] > 0
                         and r["least_unsure"] <= TODAY["unsure"] and r["skin_share"] > TODAY["skin_most"]
                         and r["face_in_mask"])
    lines.append(("skin rule spares a face", scored(lambda i, r: bool((base | spared) >> i & 1),
                                                    lambda i, r: today_right(r))))
    lines.append(("no skin colour refused", scored(lambda i, r: bool(base >> i & 1) and not (
        r["from_boxes"] and r["skin_share"] < 0.001), lambda i, r: today_right(r))))
    def label(name):
        short = name.replace("segmentation", "").replace("-heldout", "h").strip("-")
        return {"": "tune", "h": "h1"}.get(short, short)

    print()
    print(f"{'today with':28} " + " ".join(f"{label(n):>5}" for n in t.sets) + "   sum")
    for name, per in lines:
        print(f"{name:28} " + " ".join(f"{v:5}" for v in per) + f" {sum(per):5}")


if __name__ == "__main__":
    main()
