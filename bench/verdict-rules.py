#!/usr/bin/env python3
"""Choose the bounds of the rule that gives GrabCut from the central box where the foreground
request refused only for want of confirmation, so that they hold on photos they were not fitted on.

Reads the tables `SegmentationBench --verdicts <set folder>` writes, one per set of photos:

  for s in segmentation segmentation-heldout segmentation-heldout{2,...,19}; do
      build/bench/SegmentationBench --verdicts Tests/Fixtures/$s > /tmp/$s.tsv
  done
  /usr/bin/python3 bench/verdict-rules.py /tmp/segmentation*.tsv
  /usr/bin/python3 bench/verdict-rules.py --person /tmp/segmentation*.tsv

Each row where the rules refused for want of confirmation holds the central cut's signals and
the check every answer passes that it fails; a rule giving it there (and nothing where that
check fails) is scored on them without running the engine again. For each set the bounds are fitted
(a grid search, the strictest among equals) on the other sets and scored on the set left out; the
sum of those figures is what a fresh set is expected to show. Score = right - 3 x wrong on Auto
Subject's answer, right an overlap of at least 0.8 with the drawn mask, wrong any other answer (a
cut on a photo without a subject included).
"""

import csv
import itertools
import sys
from collections import OrderedDict

import numpy as np

RIGHT = 0.8
WRONG_WEIGHT = 3
# The refusals the engine measures the central cut on (see `forWantOfConfirmation`).
UNCONFIRMED = ("noClass", "boxCutNotApart", "boxCutNotObject", "noBoxCut", "compactUnmatched")

# Strictest first: among bounds that score alike, the first listed wins.
SOLIDITY = [1.01, 0.95, 0.9, 0.85, 0.8, 0.7, 0.6, 0.5, 0.0]
FRAME = [0.0, 0.01, 0.02, 0.05, 0.1]
APART = [10.0, 1.6, 1.5, 1.4, 1.3, 1.2, 1.1, 1.0, 0.9, 0.8]
OUTLINE = [100.0, 8.0, 6.0, 5.0, 4.5, 4.0, 3.5, 3.0, 2.5, 2.0]
SUPPORT = [6, 5, 4, 3, 2, 1]
AGREEMENT = [1.01, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, -1.0]
# Whether a cut must hold the main object's box as the sure classical cut must (its bounds cover
# 0.75 of the box or match a box scored 0.25 at least by 0.7) where the detector boxed one.
BOXED = [1, 0]
NAMES = ("solidity", "frame", "apartness", "outline", "support", "agreement", "boxed")


def load(files):
    rows = []
    for file in files:
        with open(file, newline="") as table:
            for row in csv.DictReader(table, delimiter="\t"):
                for name in row:
                    if name not in ("set", "photo", "refusedBy", "centreCheck", "mainClass", "givenBy"):
                        row[name] = float(row[name])
                rows.append(row)
    return rows


def points(row, overlap):
    """right, wrong for Auto Subject's answer `overlap` (-2: none)."""
    if overlap < -1.5:
        return 0, 0
    if row["subject"] == 0:
        return 0, 1
    return (1, 0) if overlap >= RIGHT else (0, 1)


def boxed(row):
    """1 where the cut holds the main object's box (or there is none), else 0."""
    cover, match = row.get("centreBoxCover", -1), row.get("centreBoxMatch", -1)
    return 1 if cover < 0 or cover >= 0.75 or match >= 0.7 else 0


def candidate(row):
    return row["foreground"] < -1.5 and row["refusedBy"] in UNCONFIRMED and row["centreCheck"] == "-" \
        and row["centreCoherent"] == 1


def main(files):
    rows = load(files)
    sets = list(OrderedDict.fromkeys(row["set"] for row in rows))
    grid = np.array(list(itertools.product(SOLIDITY, FRAME, APART, OUTLINE, SUPPORT, AGREEMENT, BOXED)))
    base = {s: np.zeros(2, dtype=int) for s in sets}
    for row in rows:
        base[row["set"]] += points(row, row["auto"])
    chosen = [row for row in rows if candidate(row)]
    signals = np.array([[row["centreSolidity"], row["centreFrame"], row["centreApartness"], row["centreOutline"],
                         row["centreSupport"], max(row["centreBoxAgreement"], row["centreSearchAgreement"]),
                         boxed(row)] for row in chosen]).reshape(-1, 7)
    given = (signals[None, :, 0] >= grid[:, None, 0]) & (signals[None, :, 1] <= grid[:, None, 1]) & \
            (signals[None, :, 2] >= grid[:, None, 2]) & (signals[None, :, 3] >= grid[:, None, 3]) & \
            (signals[None, :, 4] >= grid[:, None, 4]) & (signals[None, :, 5] >= grid[:, None, 5]) & \
            (signals[None, :, 6] >= grid[:, None, 6])
    # Per grid entry and set: right and wrong.
    right = np.zeros((len(grid), len(sets)), dtype=int)
    wrong = np.zeros((len(grid), len(sets)), dtype=int)
    for s, name in enumerate(sets):
        right[:, s], wrong[:, s] = base[name]
    for i, row in enumerate(chosen):
        s = sets.index(row["set"])
        before, after = points(row, row["auto"]), points(row, row["centreOverlap"])
        right[:, s] += given[:, i] * (after[0] - before[0])
        wrong[:, s] += given[:, i] * (after[1] - before[1])
    score = right - WRONG_WEIGHT * wrong
    total = score.sum(axis=1)
    sums = np.zeros(3, dtype=int)
    for s, name in enumerate(sets):
        best = int(np.argmax(total - score[:, s]))
        bounds = dict(zip(NAMES, grid[best]))
        sums += (right[best, s], wrong[best, s], score[best, s])
        print(f"{name:24} left out {right[best, s]:3d} right {wrong[best, s]:2d} wrong score {score[best, s]:4d}"
              f"   today {right[0, s]:3d} / {wrong[0, s]:2d}  {score[0, s]:4d}   fitted {bounds}")
    print(f"{'sum':24} left out {sums[0]:3d} right {sums[1]:2d} wrong score {sums[2]:4d}   today "
          f"{right[0].sum():3d} / {wrong[0].sum():2d}  {score[0].sum():4d}")
    best = int(np.argmax(total))
    print(f"fitted on all sets: {dict(zip(NAMES, grid[best]))}: {right[best].sum()} right {wrong[best].sum()} wrong")
    for i, row in enumerate(chosen):
        print(f"  {'given' if given[best, i] else '     '} {row['set']:24} {row['photo']:24} {row['refusedBy']:17} "
              f"overlap {row['centreOverlap']:.3f}  " +
              " ".join(f"{n} {v:.3f}" for n, v in zip(NAMES, signals[i])))


# With --person: the bounds on which Auto Subject gives the person request's mask instead of the
# foreground's answer (the share of that answer the person's mask holds, the person's mask's size
# against it), strictest first; the better sum of overlaps decides among bounds that score alike.
HOLDS = [2.0, 0.99, 0.95, 0.9, 0.8, 0.7]
SIZE = [1.5, 1.3, 1.1, 1.0, 0.9]


def person_overlap(row, holds, size):
    """Auto Subject's overlap with the person taken on these bounds, whatever the table's engine did."""
    if row["foreground"] < -1.5:
        return row["auto"]
    if row.get("personHolds", -1) >= holds and row.get("personSize", -1) >= size:
        return row["person"]
    return row["foreground"]


def person_main(files):
    rows = load(files)
    sets = list(OrderedDict.fromkeys(row["set"] for row in rows))
    grid = list(itertools.product(HOLDS, SIZE))

    def tally(chosen, bounds):
        right = wrong = 0
        overlaps = 0.0
        for row in chosen:
            overlap = person_overlap(row, *bounds)
            got = points(row, overlap)
            right, wrong = right + got[0], wrong + got[1]
            overlaps += max(overlap, 0) if row["subject"] == 1 else 0
        return right, wrong, right - WRONG_WEIGHT * wrong, overlaps

    sums = np.zeros(3, dtype=int)
    for name in sets:
        others = [row for row in rows if row["set"] != name]
        best = max(grid, key=lambda b: (tally(others, b)[2], tally(others, b)[3], b))
        right, wrong, score, _ = tally([row for row in rows if row["set"] == name], best)
        never = tally([row for row in rows if row["set"] == name], grid[0])
        sums += (right, wrong, score)
        print(f"{name:24} left out {right:3d} right {wrong:2d} wrong score {score:4d}   never {never[0]:3d} / "
              f"{never[1]:2d}  {never[2]:4d}   fitted holds {best[0]} size {best[1]}")
    never = tally(rows, grid[0])
    print(f"{'sum':24} left out {sums[0]:3d} right {sums[1]:2d} wrong score {sums[2]:4d}   never {never[0]:3d} / "
          f"{never[1]:2d}  {never[2]:4d}")
    for row in rows:
        if row.get("personHolds", -1) >= 0:
            print(f"  {row['set']:24} {row['photo']:24} foreground {row['foreground']:.3f} person {row['person']:.3f} "
                  f"holds {row['personHolds']:.3f} size {row['personSize']:.2f}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--person"]:
        person_main(sys.argv[2:])
    else:
        main(sys.argv[1:])
