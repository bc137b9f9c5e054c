// Printer models read from their files and named as IPP names them.
#include "model_catalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "model_files.h"
#include "settings_store.h"

namespace printer_app {
namespace {

// Passes for a regular file only; stat follows symbolic links, so a link to such a file passes
// too, while a directory does not.
bool Readable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Rows offered as vendor attributes: every setting of the function list that
// has no standard IPP attribute, and blank page skipping. (Copies and
// collation are IPP's "copies" and "multiple-document-handling".)
constexpr int kVendorRows[] = {kRowReverse,     kRowColorMatching, kRowGray,
                               kRowEnhanceBlkPrt, kRowTonerSave, kRowImproveOutput, kRowBrightness,
                               kRowContrast,  kRowRedKey,      kRowGreenKey,      kRowBlueKey,
                               kRowSaturation, kRowSkipBlank};

// The words "Enhance Blk Prt" of a key, for a label.
std::string WordsOf(std::string_view text) {
  // Built on IppKeyword, so a label has the same word breaks as the attribute name:
  // "ZVColorMatching" becomes "color-matching" and then "Color Matching", while "OFF" becomes
  // "Off".
  std::string keyword = IppKeyword(text), label;
  bool start = true;
  for (char c : keyword) {
    if (c == '-') {
      label += ' ';
      start = true;
      continue;
    }
    label += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return label;
}

// Value strings of the row's items whose anEnable is exactly 1, in table order. The kMaxItems
// bound holds even if nItemCount is larger. A row with nothing enabled gives an empty list.
std::vector<std::string> OfferedValues(const RcInfo& offer, int nRow) {
  std::vector<std::string> values;
  const Param& param = offer.pParams[nRow];
  for (int i = 0; i < param.nItemCount && i < kMaxItems; ++i) {
    if (param.anEnable[i] == 1) values.emplace_back(param.ppszItemValue[i]);
  }
  return values;
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr OpenToRead(const std::string& path) { return FilePtr(std::fopen(path.c_str(), "r"), &std::fclose); }

// The paper's line of an ImagingArea or PaperDimension file, read as the
// filter reads it.
PaperLookup PaperLine(const std::string& path, const std::string& paper, std::span<std::int16_t> values) {
  // Opened anew for each lookup, so the search starts at the top whatever was looked up before. A
  // file that cannot be opened counts as a paper that is not listed.
  const FilePtr file = OpenToRead(path);
  if (!file) return PaperLookup::kNotFound;
  return FindPaperLine(file.get(), paper, values);
}

}  // namespace

// Exact, case-sensitive match; the first entry wins. The result points to the table's text and is
// not a copy. LoadModel takes an empty result to mean that a paper size cannot be named in IPP.
std::string_view IppFor(std::span<const IppName> table, std::string_view value) {
  for (const IppName& name : table) {
    if (name.value == value) return name.ipp;
  }
  return {};
}

std::string_view ValueFor(std::span<const IppName> table, std::string_view ipp) {
  for (const IppName& name : table) {
    if (name.ipp == ipp) return name.value;
  }
  return {};
}

// Only a lower-case to upper-case step starts a new word, so "DuplexNoTumble" gives
// "duplex-no-tumble" but "Tray1" gives "tray1". The prefix test is case-sensitive: "Zv3x5" keeps
// its first letters. Characters other than letters and digits each become "-".
std::string IppKeyword(std::string_view text) {
  if (text.starts_with("ZV")) text.remove_prefix(2);
  std::string keyword;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool upper = std::isupper(c) != 0;
    if (upper && i > 0 && std::islower(static_cast<unsigned char>(text[i - 1]))) keyword += '-';
    keyword += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
  }
  return keyword;
}

// The pointer leads into papers, so it is good only while this object exists and the list is
// unchanged; nullptr means the size is not offered.
const PaperSize* ModelCapabilities::FindPaper(std::string_view pageSize) const {
  for (const PaperSize& paper : papers) {
    if (paper.pageSize == pageSize) return &paper;
  }
  return nullptr;
}

// Compares the full attribute name, with kVendorPrefix in front. The result points into vendor and
// has the same lifetime limits as that of FindPaper.
const VendorSetting* ModelCapabilities::FindVendor(std::string_view ippName) const {
  for (const VendorSetting& setting : vendor) {
    if (setting.ippName == ippName) return &setting;
  }
  return nullptr;
}

std::optional<ModelCapabilities> LoadModel(const std::string& printersRoot, const std::string& model,
                                           std::string& error) {
  ModelCapabilities caps;
  caps.model = model;
  caps.driverName = "ostrel_";
  for (char c : model) caps.driverName += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  caps.infDir = ModelInfDir(printersRoot, model);
  caps.paperInfPath = ModelFilePath(printersRoot, model, ModelFile::kPaperInf);
  caps.rcPath = ModelFilePath(printersRoot, model, ModelFile::kRcFile);
  caps.funcPath = ModelFilePath(printersRoot, model, ModelFile::kFuncFile);
  const std::string imagingArea = ModelFilePath(printersRoot, model, ModelFile::kImagingArea);
  const std::string paperDimension = ModelFilePath(printersRoot, model, ModelFile::kPaperDimension);
  if (model.size() >= kPrinterNameSize) {
    error = model + ": model name longer than 31 characters";
    return std::nullopt;
  }
  // Checked before any parsing, so that the error names the file. Without this, a missing
  // ImagingArea file would pass through PaperLine as "not found" and quietly give zero margins.
  for (const std::string& path : {caps.paperInfPath, caps.rcPath, caps.funcPath, imagingArea, paperDimension}) {
    if (!Readable(path)) {
      error = model + ": cannot read " + path;
      return std::nullopt;
    }
  }

  // LoadModelOffer reports success with an empty string; other text is the reason for the failure.
  if (std::string why = LoadModelOffer(printersRoot, model, caps.options); !why.empty()) {
    error = model + ": " + why;
    return std::nullopt;
  }
  caps.offer = caps.options.table();
  // Each size is looked up in paperinf the way the filter looks up the size
  // of a job, so the app offers what the filter prints, with its raster.
  const FilePtr paperInf = OpenToRead(caps.paperInfPath);
  PaperInfHeader header;
  if (!paperInf || !ReadPaperInfHeader(paperInf.get(), &header)) {
    error = model + ": invalid paperinf " + caps.paperInfPath;
    return std::nullopt;
  }
  // The third header field sets the resolution when it is a number followed by "dpi": "1200dpi"
  // gives 1200. A bare "dpi", another ending or a number not above zero leaves the default of 600.
  if (header[2].size() > 3 && header[2].ends_with("dpi")) {
    const int dpi = std::atoi(header[2].c_str());
    if (dpi > 0) caps.dpi = dpi;
  }

  for (const std::string& value : OfferedValues(caps.offer, kRowPageSize)) {
    // The sizes come in settings table order, not in the file's order, so each search has to start
    // again from the beginning of the shared paperinf stream.
    std::rewind(paperInf.get());
    RasterSize raster;
    std::int16_t dims[2] = {};
    std::int16_t area[4] = {};
    if (FindPaperInf(paperInf.get(), value, &raster) != PaperLookup::kFound ||
        PaperLine(paperDimension, value, dims) != PaperLookup::kFound) {
      continue;
    }
    // The filter refuses a job whose size has a malformed ImagingArea line.
    const PaperLookup areaFound = PaperLine(imagingArea, value, area);
    const std::string_view pwg = IppFor(kMediaSizeNames, value);
    // A size without an ImagingArea line (kNotFound) goes on with margins of zero; a malformed
    // line or a size without a PWG name drops it. Dropping one size does not fail the model.
    if (areaFound == PaperLookup::kMalformed || pwg.empty()) continue;
    PaperSize paper{.pageSize = value,
                    .pwgName = std::string(pwg),
                    .widthPt = dims[0],
                    .heightPt = dims[1],
                    .rasterWidth = raster.width,
                    .rasterHeight = raster.height};
    if (paper.rasterWidth <= 0 || paper.rasterHeight <= 0) continue;
    // ImagingArea holds the left, bottom, right and top edges measured from the lower left corner,
    // so the last two are turned into distances from the paper's far edges. On a 595 x 842 paper,
    // the area 12 12 583 830 gives 12 points on each side. An area reaching past the right or top
    // edge gives zero there.
    if (areaFound == PaperLookup::kFound) {
      paper.leftPt = area[0];
      paper.bottomPt = area[1];
      paper.rightPt = std::max(0, paper.widthPt - area[2]);
      paper.topPt = std::max(0, paper.heightPt - area[3]);
    }
    // Done after the checks above, so a dropped size cannot widen the model's margins. Left and
    // right share one figure, bottom and top the other; a widest margin of 12 points gives 423.
    caps.marginLeftRight = std::max({caps.marginLeftRight, PointsToHmm(paper.leftPt), PointsToHmm(paper.rightPt)});
    caps.marginBottomTop = std::max({caps.marginBottomTop, PointsToHmm(paper.bottomPt), PointsToHmm(paper.topPt)});
    caps.papers.push_back(paper);
  }
  if (caps.papers.empty()) {
    error = model + ": no offered paper size has a raster size and dimensions";
    return std::nullopt;
  }

  // These lists keep the table's own value strings. Unlike the paper sizes, they are not checked
  // here for an IPP name.
  caps.sources = OfferedValues(caps.offer, kRowInputSlot);
  caps.types = OfferedValues(caps.offer, kRowMediaType);
  caps.colorModes = OfferedValues(caps.offer, kRowMonoColor);
  caps.sides = OfferedValues(caps.offer, kRowDuplex);
  caps.qualities = OfferedValues(caps.offer, kRowResolution);

  for (int nRow : kVendorRows) {
    const Param& param = caps.offer.pParams[nRow];
    // nRow is kept so that VendorStrings can return to the table row for the item labels.
    VendorSetting setting{.nRow = nRow,
                          .ippName = std::string(kVendorPrefix) + IppKeyword(param.pszName),
                          .label = WordsOf(param.pszName),
                          .numeric = false,
                          .min = 0,
                          .max = 0,
                          .values = {}};
    if (IsNumberRow(nRow)) {
      setting.numeric = true;
      setting.min = param.nMin;
      setting.max = param.nMax;
      if (setting.min == setting.max) continue;  // no range: not offered
    } else {
      setting.values = OfferedValues(caps.offer, nRow);
      if (setting.values.size() < 2) continue;  // nothing to choose
    }
    caps.vendor.push_back(std::move(setting));
  }
  return caps;
}

// Builds lines such as "ostrel-color-matching" = "Color Matching"; for the settings, and adds the
// item's keyword after a dot for each value. The set sorts the lines and merges identical ones, so
// a setting shared by several models appears once. Number settings have no values and give just
// their name line.
std::string VendorStrings(const std::vector<ModelCapabilities>& models) {
  std::set<std::string> lines;
  const auto quoted = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      // A quote or backslash inside the text would otherwise end or alter the quoted string.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  for (const ModelCapabilities& model : models) {
    for (const VendorSetting& setting : model.vendor) {
      lines.insert(quoted(setting.ippName) + " = " + quoted(setting.label) + ";");
      const Param& param = model.offer.pParams[setting.nRow];
      for (const std::string& value : setting.values) {
        for (int i = 0; i < param.nItemCount; ++i) {
          // The setting holds the offered values without their table positions, so the label is
          // found by matching the value string again.
          if (value != param.ppszItemValue[i]) continue;
          lines.insert(quoted(setting.ippName + "." + IppKeyword(value)) + " = " + quoted(param.ppszItemLabel[i]) + ";");
        }
      }
    }
  }
  std::string strings;
  for (const std::string& line : lines) strings += line + "\n";
  return strings;
}

std::vector<ModelCapabilities> LoadModels(const std::string& printersRoot, std::vector<std::string>& errors) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(printersRoot.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Skips "." and ".." along with hidden entries.
      if (name.empty() || name[0] == '.') continue;
      struct stat info {};
      // An entry without an inf directory is not taken for a model and is passed over without an
      // error.
      if (::stat(ModelInfDir(printersRoot, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  } else {
    errors.push_back("cannot read the printers directory " + printersRoot);
  }
  // readdir returns entries in no fixed order; sorting keeps the model list the same from one
  // start to the next.
  std::sort(names.begin(), names.end());
  std::vector<ModelCapabilities> models;
  for (const std::string& name : names) {
    std::string error;
    // A model that fails adds its reason to errors and the loop goes on, so one damaged model does
    // not hide the others. If the root itself could not be opened, names is empty and so is the
    // result.
    if (auto caps = LoadModel(printersRoot, name, error)) {
      models.push_back(std::move(*caps));
    } else {
      errors.push_back(error);
    }
  }
  return models;
}

}  // namespace printer_app
