#!/usr/bin/env python3
"""Times rasterfilter against a libcups encoder on 600 dpi pages.

Run through bench/run.sh, which builds the tools and passes --build. Pages
are rendered with Ghostscript (or generated) once and cached. Every timed
output is decoded with libcups (pwg_verify) and compared with the input.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODEL = "LX6000"
INF = os.path.join(ROOT, "models", MODEL, "inf")

GS_DOC = "/usr/share/doc/ghostscript/GS9_Color_Management.pdf"
CUPS_TESTPAGE = "usr/share/cups/data/default-testpage.pdf"


def page_size():
    """The model's A4 raster size from paperinf."""
    with open(os.path.join(INF, "paperinf")) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "A4:":
                return int(parts[1]), int(parts[2])
    sys.exit("paperinf has no A4 line")


def find_testpage(cache):
    for base in ("/", os.path.join(cache, "cups-filters")):
        path = os.path.join(base, CUPS_TESTPAGE)
        if os.path.exists(path):
            return path
    return None


def render(source, page_no, out, size, dpi=600):
    tmp = out + ".part"
    cmd = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r%d" % dpi,
           "-g%dx%d" % size, "-dFIXEDMEDIA", "-dFirstPage=%d" % page_no,
           "-dLastPage=%d" % page_no, "-sOutputFile=" + tmp, source]
    subprocess.run(cmd, check=True)
    os.replace(tmp, out)


def prepare_pages(args, size):
    """Returns [(name, description, path)] of the single pages, made when missing."""
    cache = args.cache
    os.makedirs(cache, exist_ok=True)
    sample = os.path.join(ROOT, "samples", "sample.ps")
    testpage = find_testpage(cache)
    doc = GS_DOC if os.path.exists(GS_DOC) else None
    specs = [
        ("text", "dense text, Ghostscript colour management guide p.38", doc, 38),
        ("vector", "vector art, cups-filters default test page", testpage, 1),
        ("colour", "colour images and text, Ghostscript guide p.18", doc, 18),
    ]
    pages = []
    for name, desc, source, page_no in specs:
        if source is None:
            print("note: source of the %s page not installed; using samples/sample.ps" % name)
            source, page_no, desc = sample, 1, "samples/sample.ps (fallback)"
        path = os.path.join(cache, "%s-%dx%d.ppm" % (name, size[0], size[1]))
        if not os.path.exists(path):
            print("rendering %s page from %s" % (name, source), flush=True)
            render(source, page_no, path, size)
        pages.append((name, desc, path))
    for kind, desc in (("white", "pure white (generated)"),
                       ("noise", "photographic noise (generated, fixed seed)")):
        path = os.path.join(cache, "%s-%dx%d.ppm" % (kind, size[0], size[1]))
        if not os.path.exists(path):
            with open(path + ".part", "wb") as f:
                subprocess.run([os.path.join(args.build, "bench", "make_page"), kind,
                                str(size[0]), str(size[1])], stdout=f, check=True)
            os.replace(path + ".part", path)
        pages.append((kind, desc, path))
    return pages


# A3 at 1200 dpi: the largest raster the filter is made for.
A3_1200 = (9920, 14030)


def prepare_a3(args):
    """Returns the path of the text page rendered on A3 at 1200 dpi, made when missing."""
    path = os.path.join(args.cache, "text-%dx%d.ppm" % A3_1200)
    if not os.path.exists(path):
        source, page_no = (GS_DOC, 38) if os.path.exists(GS_DOC) else \
            (os.path.join(ROOT, "samples", "sample.ps"), 1)
        print("rendering the A3 1200 dpi page from %s" % source, flush=True)
        render(source, page_no, path, A3_1200, dpi=1200)
    return path


def make_multi(cache, pages):
    path = os.path.join(cache, "multi-%d.ppm" % len(pages))
    if not os.path.exists(path):
        with open(path + ".part", "wb") as out:
            for _, _, p in pages:
                with open(p, "rb") as f:
                    shutil.copyfileobj(f, out, 1 << 20)
        os.replace(path + ".part", path)
    return path


def write_rc(path, changes):
    with open(os.path.join(INF, "zv%src" % MODEL)) as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        key = line.split("=", 1)[0]
        out.append("%s=%s" % (key, changes[key]) if key in changes else line)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def run_timed(args, cmd, stdin_path, stdout_path, env, feed=False):
    """Runs cmd through bench/measure; returns (wall s, cpu s, peak RSS KiB, minor faults).

    With feed, the command reads stdin_path from a pipe written by a feeder;
    with --output pipe, it writes into a pipe that a sink stores in
    stdout_path. Only the command's own CPU time is counted, and wall time
    runs from its start to its end."""
    report = os.path.join(args.work, "measure.report")
    measure = [os.path.join(args.build, "bench", "measure")]
    if feed:
        measure += ["--feed", stdin_path]
    # cat's output is thrown away: it is the floor of just reading the page.
    sink = args.output == "pipe" and stdout_path != os.devnull
    if sink:
        measure += ["--sink", stdout_path]
    measure.append(report)
    with open(os.devnull if feed else stdin_path, "rb") as fin, \
            open(os.devnull if sink else stdout_path, "wb") as fout, \
            open(os.devnull, "wb") as ferr:
        proc = subprocess.Popen(measure + cmd, stdin=fin, stdout=fout, stderr=ferr, env=env)
        proc.wait()
    if proc.returncode != 0:
        sys.exit("command failed (%d): %s < %s" % (proc.returncode, " ".join(cmd), stdin_path))
    with open(report) as f:
        cpu, rss, faults, wall = f.read().split()
    os.remove(report)
    return float(wall), float(cpu), int(rss), int(faults)


def verify(args, page, output, grey, copies):
    cmd = [os.path.join(args.build, "bench", "pwg_verify")]
    if grey:
        cmd.append("--grey")
    if copies > 1:
        cmd += ["--copies", str(copies)]
    result = subprocess.run(cmd + [page, output], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("VERIFY FAILED: %s %s: %s" % (" ".join(cmd), output, result.stdout.strip()))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="build directory with bench/ tools")
    parser.add_argument("--cache", default=os.path.join(ROOT, "bench", ".cache"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="comma-separated case names to run")
    parser.add_argument("--prepare-only", action="store_true")
    parser.add_argument("--rasterfilter", help="rasterfilter binary (default: the build's)")
    parser.add_argument("--output", choices=("pipe", "file"), default="pipe",
                        help="where each command writes: a pipe to a sink process, as a "
                             "spooler's pipe to the printer (default), or straight into a file")
    args = parser.parse_args()

    size = page_size()
    pages = prepare_pages(args, size)
    multi = make_multi(args.cache, pages)
    a3 = prepare_a3(args)
    rf = args.rasterfilter or os.path.join(args.build, "filter", "rasterfilter")
    cups = os.path.join(args.build, "bench", "pwg_cups_encode")
    work = os.path.join(args.cache, "run")
    os.makedirs(work, exist_ok=True)
    args.work = work
    rc = {}
    for mode, copies in (("colour", 1), ("mono", 1), ("colour", 3), ("mono", 3)):
        rc[mode, copies] = os.path.join(work, "zv%src-%s-%d" % (MODEL, mode, copies))
        write_rc(rc[mode, copies], {"ZVMonoColor": "Mono" if mode == "mono" else "FullColor",
                                    "Copies": str(copies), "Collate": "OFF"})
    env = dict(os.environ, OSTREL_PRINTERS_DIR=os.path.join(ROOT, "models"),
               TITLE="bench", OWNER="bench")
    # The A3 page runs with a paperinf whose A4 entry has its raster size.
    paperinf = os.path.join(INF, "paperinf")
    paperinf_a3 = os.path.join(work, "paperinf-a3-1200")
    with open(paperinf_a3, "w") as f:
        f.write("%s paperinf 1200dpi RGB\nA4: %d %d\n" % (MODEL, A3_1200[0], A3_1200[1]))

    # (case name, description, input, pages in it, copies, input through a pipe, paperinf)
    cases = [(n, d, p, 1, 1, False, paperinf) for n, d, p in pages]
    cases.append(("multi", "the %d pages above in one stream" % len(pages), multi, len(pages), 1,
                  False, paperinf))
    cases.append(("copies", "colour page, 3 uncollated copies", pages[2][2], 1, 3, False,
                  paperinf))
    cases.append(("pipe", "text page read from a pipe (the feeding process is not counted)",
                  pages[0][2],
                  1, 1, True, paperinf))
    cases.append(("a3-1200", "the text page rendered on A3 at 1200 dpi, %d x %d" % A3_1200, a3,
                  1, 1, False, paperinf_a3))
    if args.only:
        wanted = args.only.split(",")
        cases = [c for c in cases if c[0] in wanted]
    if args.prepare_only:
        return

    print("Pages: %dx%d RGB, %.1f MB each (a3-1200: %dx%d, %.1f MB); %d runs per command, "
          "interleaved; output into a %s." % (
              size[0], size[1], size[0] * size[1] * 3 / 1e6, A3_1200[0], A3_1200[1],
              A3_1200[0] * A3_1200[1] * 3 / 1e6, args.runs,
              "pipe read by a sink process" if args.output == "pipe" else "file"))
    for name, desc, path, _, _, _, _ in cases:
        print("  %-7s %s" % (name, desc))
    print(flush=True)

    rows = []
    for name, desc, path, npages, copies, pipe, pinf in cases:
        raster_mb = os.path.getsize(path) / 1e6 * copies
        samples = {}
        out_bytes = {}
        out = {key: os.path.join(work, "%s.%s" % (name, key)) for key in
               ("cups-colour", "rf-colour", "cups-mono", "rf-mono")}
        commands = [("cat", ["cat"], os.devnull, None)]
        for mode in ("colour", "mono"):
            grey = mode == "mono"
            cups_cmd = [cups] + (["--grey"] if grey else []) + \
                (["--copies", str(copies)] if copies > 1 else [])
            commands.append(("cups-" + mode, cups_cmd, out["cups-" + mode], grey))
            commands.append(("rf-" + mode, [rf, "-pi", pinf,
                                            "-rc", rc[mode, copies]], out["rf-" + mode], grey))
        for _ in range(args.runs):
            for key, cmd, dest, grey in commands:
                result = run_timed(args, cmd, path, dest, env, feed=pipe)
                samples.setdefault(key, []).append(result)
                if key != "cat":
                    out_bytes[key] = os.path.getsize(dest)
                    verify(args, path, dest, grey, copies)
        for f in out.values():
            os.remove(f)
        cat_wall = statistics.median(s[0] for s in samples["cat"])
        cat_cpu = statistics.median(s[1] for s in samples["cat"])
        for mode in ("colour", "mono"):
            c = samples["cups-" + mode]
            r = samples["rf-" + mode]
            rows.append({
                "case": name, "mode": mode, "mb": raster_mb, "cat": cat_wall, "cat_cpu": cat_cpu,
                "cups_wall": statistics.median(s[0] for s in c),
                "cups_cpu": statistics.median(s[1] for s in c),
                "rf_wall": statistics.median(s[0] for s in r),
                "rf_cpu": statistics.median(s[1] for s in r),
                "ratio_wall": statistics.median(b[0] / a[0] for a, b in zip(c, r)),
                "ratio_cpu": statistics.median(b[1] / a[1] for a, b in zip(c, r)),
                "cups_bytes": out_bytes["cups-" + mode], "rf_bytes": out_bytes["rf-" + mode],
                "cups_rss": max(s[2] for s in c) / 1024, "rf_rss": max(s[2] for s in r) / 1024,
                "rf_faults": statistics.median(s[3] for s in r) / (npages * copies),
            })
        print("%s done (all outputs decoded and verified)" % name, flush=True)

    print()
    print("| page | mode | MB in | cat wall / cpu ms | libcups wall / cpu ms "
          "| rasterfilter wall / cpu ms | MB/s cat / rasterfilter | ratio wall | ratio cpu "
          "| out bytes libcups / rasterfilter | peak RSS MiB libcups / rasterfilter "
          "| rasterfilter minor faults per page |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print("| %s | %s | %.0f | %.0f / %.0f | %.0f / %.0f | %.0f / %.0f | %.0f / %.0f | %.2f | %.2f "
              "| %d / %d | %.1f / %.1f | %.0f |" % (
                  r["case"], r["mode"], r["mb"], r["cat"] * 1e3, r["cat_cpu"] * 1e3,
                  r["cups_wall"] * 1e3, r["cups_cpu"] * 1e3, r["rf_wall"] * 1e3,
                  r["rf_cpu"] * 1e3, r["mb"] / r["cat"], r["mb"] / r["rf_wall"],
                  r["ratio_wall"], r["ratio_cpu"], r["cups_bytes"], r["rf_bytes"],
                  r["cups_rss"], r["rf_rss"], r["rf_faults"]))
    print()
    print("ratio = rasterfilter / libcups, median of the paired runs. One A4 page raster is "
          "%.1f MiB. Peak RSS is the largest of the runs." % (size[0] * size[1] * 3 / 1048576))


if __name__ == "__main__":
    main()
