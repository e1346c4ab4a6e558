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


def _kind(path, size_kib):
    """Where a mapping's memory belongs, for the breakdown."""
    if path == "[heap]":
        return "heap (brk)"
    if path.startswith("[stack"):
        return "stacks"
    if path.startswith("["):
        return path
    if path.startswith("/memfd:") or path.startswith("/dev/shm") or "(deleted)" in path:
        return "shared buffers (memfd, shm)"
    if path:
        library = ".so" in path or os.access(path, os.X_OK)
        return "files: libraries and programs" if library else "files: fonts, icons, caches"
    # glibc's thread arenas reserve 64 MiB each (a heap of HEAP_MAX), WebKit's allocator large
    # aligned blocks; what is left is anonymous memory of any size.
    return "anonymous, 64 MiB reservations (malloc arenas)" if size_kib == 65536 else "anonymous"


def breakdown(pid):
    """Resident memory of one process by kind of mapping: {kind: (rss KiB, private KiB, anonymous
    KiB)}, from /proc/<pid>/smaps. A 64 MiB arena split into a used and a reserved part shows up
    as two mappings that add up to 64 MiB; those are joined here."""
    kinds = {}
    mappings = []
    with open(f"/proc/{pid}/smaps") as f:
        current = None
        for line in f:
            fields = line.split()
            head = fields[0]
            if "-" in head and not head.endswith(":"):
                start, end = (int(x, 16) for x in head.split("-"))
                current = {"start": start, "end": end, "perms": fields[1],
                           "path": " ".join(fields[5:]), "Rss": 0, "Private": 0, "Anonymous": 0}
                mappings.append(current)
            elif head in ("Rss:", "Anonymous:"):
                current[head[:-1]] += int(fields[1])
            elif head in ("Private_Clean:", "Private_Dirty:"):
                current["Private"] += int(fields[1])
    for i, m in enumerate(mappings):
        size = (m["end"] - m["start"]) // 1024
        if not m["path"] and i + 1 < len(mappings):
            nxt = mappings[i + 1]
            if nxt["start"] == m["end"] and not nxt["path"] and nxt["perms"].startswith("---"):
                size += (nxt["end"] - nxt["start"]) // 1024
        if m["Rss"] == 0:
            continue
        k = kinds.setdefault(_kind(m["path"], size), [0, 0, 0, 0])
        k[0] += m["Rss"]
        k[1] += m["Private"]
        k[2] += m["Anonymous"]
        k[3] += 1
    return kinds


def process_name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def print_breakdown(pids, out):
    """Per process of the tree: its threads and resident memory by kind of mapping, in MiB."""
    for pid in pids:
        try:
            kinds = breakdown(pid)
            name = process_name(pid)
            threads = len(os.listdir(f"/proc/{pid}/task"))
        except OSError:
            continue
        rss = sum(k[0] for k in kinds.values()) / 1024
        private = sum(k[1] for k in kinds.values()) / 1024
        print(f"    {name} ({pid}, {threads} threads): rss {rss:.1f} MiB, private {private:.1f} MiB",
              file=out)
        for kind, (r, p, a, n) in sorted(kinds.items(), key=lambda kv: -kv[1][0]):
            if r >= 512:
                print(f"      {kind:<48} rss {r / 1024:6.1f}  private {p / 1024:6.1f}  "
                      f"anonymous {a / 1024:6.1f}  ({n} mappings)", file=out)
