"""Test documents made at test time, and their own renderings (references).

A two-page PostScript document with different, asymmetric pages (so page
order and turned back sides show), a three-page one like it (an odd number
of pages for two-sided copies), their PDF forms, Ghostscript's PWG and Apple
raster (URF) forms of it, and a JPEG and PNG picture made from a generated
image of colour blocks.
"""

import os

from harness import GS, PAPERS, decode_raster, gs_raster, render

DOC_PS = r"""%!PS-Adobe-3.0
%%Pages: PAGES
/Helvetica-Bold findfont 48 scalefont setfont
1 1 PAGES {
  /n exch def
  n 2 div 0.3 1 n 2 div sub setrgbcolor 60 480 300 250 rectfill
  0 1 9 { /i exch def i 9 div 1 0 sethsbcolor 60 i 40 mul add 90 30 300 rectfill } for
  0 setgray 70 770 moveto (Page ) show n 1 string cvs show
  0.1 0.2 0.9 setrgbcolor 4 setlinewidth 420 260 60 0 360 arc stroke
  n 1 eq { 0.9 0.6 0.1 setrgbcolor 400 600 120 120 rectfill }
         { 0.2 0.7 0.3 setrgbcolor newpath 400 600 moveto 520 600 lineto 460 720 lineto fill } ifelse
  0 0 0 setrgbcolor 1 setlinewidth 30 30 moveto 560 800 lineto stroke
  showpage
} for
"""


class Documents:
    """Builds the documents once and caches the references per paper."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.ps, self.pdf = {}, {}  # by number of pages
        for pages, tag in ((2, ""), (3, "-3")):
            self.ps[pages] = ctx.path("docs", "doc%s.ps" % tag)
            with open(self.ps[pages], "w") as f:
                f.write(DOC_PS.replace("PAGES", str(pages)))
            self.pdf[pages] = ctx.path("docs", "doc%s.pdf" % tag)
            ctx.run(GS + ["-sDEVICE=pdfwrite", "-sOutputFile=" + self.pdf[pages], self.ps[pages]])
        self._cache = {}
        self._make_images()

    def _cached(self, key, make):
        if key not in self._cache:
            self._cache[key] = make()
        return self._cache[key]

    # Rasters from clients, a pixel or two off the model's size.
    def raster(self, kind, paper, grey, pages=2):
        """(document, reference) for kind "pwg" or "urf"."""
        def make():
            suffix = "%s-%s-%s-%d" % (kind, paper, "grey" if grey else "rgb", pages)
            device = "pwgraster" if kind == "pwg" else "urf"
            doc = gs_raster(self.ctx, self.ps[pages], paper, self.ctx.path("docs", "doc-%s.%s" % (suffix, kind)),
                            device, grey)
            ref = decode_raster(self.ctx, doc, self.ctx.path("refs", suffix + ".pnm"))
            return doc, ref
        return self._cached(("raster", kind, paper, grey, pages), make)

    def rendering(self, kind, paper, pages=2):
        """The PostScript ("ps") or PDF ("pdf") document rendered as the app
        renders it."""
        source = (self.ps if kind == "ps" else self.pdf)[pages]
        return self._cached(("render", kind, paper, pages), lambda: render(
            self.ctx, source, paper, self.ctx.path("refs", "doc-%s-%s-%d.ppm" % (kind, paper, pages))))

    # Pictures: a generated image of colour blocks, bars and a diagonal.
    IMAGE_W, IMAGE_H = 600, 800

    def _make_images(self):
        w, h = self.IMAGE_W, self.IMAGE_H
        rows = []
        for y in range(h):
            row = bytearray()
            for x in range(w):
                if abs(x * h - y * w) < 4 * w:          # a dark diagonal
                    pixel = (20, 20, 60)
                elif y < 100:                            # a grey ramp in steps
                    v = (x // 50) * 21
                    pixel = (v, v, v)
                else:                                    # colour blocks
                    bx, by = x // 75, (y - 100) // 70
                    pixel = ((bx * 37 + by * 11) % 256, (by * 53 + 40) % 256,
                             (bx * 23 + by * 71 + 90) % 256)
                row += bytes(pixel)
            rows.append(bytes(row))
        self.image_ppm = self.ctx.path("docs", "picture.ppm")
        with open(self.image_ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))
        self.image_pgm = self.ctx.path("docs", "picture-grey.pgm")
        self._shell("ppmtopgm '%s' > '%s'" % (self.image_ppm, self.image_pgm))
        self.images = {}
        for grey, source in ((False, self.image_ppm), (True, self.image_pgm)):
            tag = "grey" if grey else "rgb"
            png = self.ctx.path("docs", "picture-%s.png" % tag)
            jpeg = self.ctx.path("docs", "picture-%s.jpg" % tag)
            self._shell("pnmtopng '%s' > '%s'" % (source, png))
            self._shell("pnmtojpeg -quality=90 '%s' > '%s'" % (source, jpeg))
            self.images[("png", grey)] = (png, "pngtopnm")
            self.images[("jpeg", grey)] = (jpeg, "jpegtopnm")

    def _shell(self, command):
        self.ctx.run(["sh", "-c", "set -e; " + command])

    def picture(self, kind, paper, grey):
        """(document, reference) of the JPEG or PNG picture: the decoded image
        scaled to fit the paper's printable area, centred in it, as PAPPL
        prints a picture without a resolution: on PAPPL's page raster (the
        paper's size in hundredths of millimetres at 600 dpi, rounded down)
        less the model's 4.23 mm margins, in whole pixels. The app then
        brings PAPPL's page to the model's raster size."""
        def make():
            path, decoder = self.images[(kind, grey)]
            width, height = PAPERS[paper]["raster"]
            pappl_w, pappl_h = (hmm * 600 // 2540 for hmm in PAPERS[paper]["hmm"])
            margin = 423 * 600 // 2540
            area_w = pappl_w - 2 * 423 * 600 // 2540
            area_h = pappl_h - 2 * 423 * 600 // 2540
            xsize = area_w
            ysize = xsize * self.IMAGE_H // self.IMAGE_W
            if ysize > area_h:
                ysize = area_h
                xsize = ysize * self.IMAGE_W // self.IMAGE_H
            left = (area_w - xsize) // 2 + margin
            top = (area_h - ysize) // 2 + margin
            ref = self.ctx.path("refs", "picture-%s-%s-%s.pnm" % (kind, paper, "grey" if grey else "rgb"))
            self._shell("%s '%s' | pamscale -nomix -xsize %d -ysize %d | "
                        "pnmpad -white -left %d -top %d -right %d -bottom %d > '%s'" %
                        (decoder, path, xsize, ysize, left, top, width - left - xsize,
                         height - top - ysize, ref))
            self.ctx.large_files.append(ref)
            return path, ref
        return self._cached(("picture", kind, paper, grey), make)


def remove(path):
    if os.path.exists(path):
        os.remove(path)
