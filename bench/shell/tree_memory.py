"""Memory of a process tree that other programs on the machine cannot move: every physical page
mapped by any process of the tree counted once, whoever else maps it too (a library page shared
with another WebKit or Chromium program counts in full, not by the share that proportional
memory would give it). Page-frame numbers come from /proc/<pid>/pagemap, which shows them to
root only; elsewhere the figure falls back to private memory plus the shared pages' full size,
which counts a page shared inside the tree more than once."""

import array
import os

PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
SWAPPED = 1 << 62
PFN_MASK = (1 << 55) - 1


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def _resident_ranges(pid):
    """(start, end) of every mapping of `pid` that has resident pages."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                start, end = head.split("-")
                current = (int(start, 16), int(end, 16))
            elif head == "Rss:" and current is not None and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def _frames(pid, frames):
    """Adds the page frames `pid` maps to `frames`; returns the pages it has in swap."""
    swapped = 0
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in _resident_ranges(pid):
            pagemap.seek(start // PAGE * 8)
            entries = array.array("Q")
            entries.frombytes(pagemap.read((end - start) // PAGE * 8))
            frames.update(e & PFN_MASK for e in entries if e & PRESENT)
            swapped += sum(1 for e in entries if e & SWAPPED)
    return swapped


def _private_plus_shared_kib(pid):
    total = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.split(":")[0] in ("Private_Clean", "Private_Dirty", "Shared_Clean",
                                      "Shared_Dirty", "Swap"):
                total += int(line.split()[1])
    return total


def tree_mib(pids):
    """Memory of the processes `pids` together, in MiB, and how it was counted."""
    if os.geteuid() == 0:
        frames, swapped = set(), 0
        for pid in pids:
            try:
                swapped += _frames(pid, frames)
            except (OSError, ValueError):
                continue  # a process that ended meanwhile
        frames.discard(0)  # what the kernel shows when it hides the frames
        if frames:
            return (len(frames) + swapped) * PAGE / 2**20, "distinct pages"
    total = 0
    for pid in pids:
        try:
            total += _private_plus_shared_kib(pid)
        except OSError:
            continue
    return total / 1024.0, "private + shared"
