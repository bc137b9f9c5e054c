// Printer models read from their files and named as IPP names them.
#include "model_catalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "model_files.h"
#include "settings_store.h"

namespace printer_app {
namespace {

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

std::vector<std::string> OfferedValues(const RcInfo& offer, int nRow) {
  std::vector<std::string> values;
  const Param& param = offer.pParams[nRow];
  for (int i = 0; i < param.nItemCount && i < kMaxItems; ++i) {
    if (param.anEnable[i] == 1) values.emplace_back(param.ppszItemValue[i]);
  }
  return values;
}

// The first line of a paper geometry file that starts with "<paper>:", split
// into its numbers; the same match rule as the filter's.
std::optional<std::vector<int>> PaperLine(const std::string& path, const std::string& paper,
                                          std::size_t count) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) return std::nullopt;
  char szLine[kLineBufSize];
  const std::string prefix = paper + ":";
  while (ReadFileLine(szLine, sizeof szLine, file.get())) {
    if (std::string_view(szLine).substr(0, prefix.size()) != prefix) continue;
    std::istringstream words(szLine);
    std::string name;
    words >> name;
    std::vector<int> numbers(count);
    for (int& number : numbers) {
      if (!(words >> number)) return std::nullopt;
    }
    return numbers;
  }
  return std::nullopt;
}

struct PaperInf {
  int dpi = 600;
  std::vector<std::pair<std::string, std::pair<int, int>>> entries;
};

// The paperinf file: four header words (the third may be "<n>dpi"), then
// name word and two numbers per paper size.
std::optional<PaperInf> ReadPaperInfFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  PaperInf result;
  std::string word[4];
  for (std::string& w : word) {
    if (!(in >> w)) return std::nullopt;
  }
  if (word[2].size() > 3 && word[2].ends_with("dpi")) {
    const int dpi = std::atoi(word[2].c_str());
    if (dpi > 0) result.dpi = dpi;
  }
  std::string name;
  int width = 0, height = 0;
  while (in >> name >> width >> height) {
    const auto colon = name.find(':');
    if (colon == std::string::npos) break;
    result.entries.push_back({name.substr(0, colon), {width, height}});
  }
  return result;
}

}  // namespace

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

const PaperSize* ModelCapabilities::FindPaper(std::string_view pageSize) const {
  for (const PaperSize& paper : papers) {
    if (paper.pageSize == pageSize) return &paper;
  }
  return nullptr;
}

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
  for (const std::string& path : {caps.paperInfPath, caps.rcPath, caps.funcPath, imagingArea, paperDimension}) {
    if (!Readable(path)) {
      error = model + ": cannot read " + path;
      return std::nullopt;
    }
  }

  if (std::string why = LoadModelOffer(printersRoot, model, caps.options); !why.empty()) {
    error = model + ": " + why;
    return std::nullopt;
  }
  caps.offer = caps.options.table();
  const auto paperInf = ReadPaperInfFile(caps.paperInfPath);
  if (!paperInf) {
    error = model + ": invalid paperinf " + caps.paperInfPath;
    return std::nullopt;
  }
  caps.dpi = paperInf->dpi;

  for (const std::string& value : OfferedValues(caps.offer, kRowPageSize)) {
    const auto entry = std::find_if(paperInf->entries.begin(), paperInf->entries.end(),
                                    [&](const auto& e) { return e.first == value; });
    const auto dims = PaperLine(paperDimension, value, 2);
    const auto area = PaperLine(imagingArea, value, 4);
    const std::string_view pwg = IppFor(kMediaSizeNames, value);
    if (entry == paperInf->entries.end() || !dims || pwg.empty()) continue;
    PaperSize paper{.pageSize = value,
                    .pwgName = std::string(pwg),
                    .widthPt = (*dims)[0],
                    .heightPt = (*dims)[1],
                    .rasterWidth = entry->second.first,
                    .rasterHeight = entry->second.second};
    if (paper.rasterWidth <= 0 || paper.rasterHeight <= 0) continue;
    if (area) {
      paper.leftPt = (*area)[0];
      paper.bottomPt = (*area)[1];
      paper.rightPt = std::max(0, paper.widthPt - (*area)[2]);
      paper.topPt = std::max(0, paper.heightPt - (*area)[3]);
    }
    caps.marginLeftRight = std::max({caps.marginLeftRight, PointsToHmm(paper.leftPt), PointsToHmm(paper.rightPt)});
    caps.marginBottomTop = std::max({caps.marginBottomTop, PointsToHmm(paper.bottomPt), PointsToHmm(paper.topPt)});
    caps.papers.push_back(paper);
  }
  if (caps.papers.empty()) {
    error = model + ": no offered paper size has a raster size and dimensions";
    return std::nullopt;
  }

  caps.sources = OfferedValues(caps.offer, kRowInputSlot);
  caps.types = OfferedValues(caps.offer, kRowMediaType);
  caps.colorModes = OfferedValues(caps.offer, kRowMonoColor);
  caps.sides = OfferedValues(caps.offer, kRowDuplex);
  caps.qualities = OfferedValues(caps.offer, kRowResolution);

  for (int nRow : kVendorRows) {
    const Param& param = caps.offer.pParams[nRow];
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

std::string VendorStrings(const std::vector<ModelCapabilities>& models) {
  std::set<std::string> lines;
  const auto quoted = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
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
      if (name.empty() || name[0] == '.') continue;
      struct stat info {};
      if (::stat(ModelInfDir(printersRoot, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  } else {
    errors.push_back("cannot read the printers directory " + printersRoot);
  }
  std::sort(names.begin(), names.end());
  std::vector<ModelCapabilities> models;
  for (const std::string& name : names) {
    std::string error;
    if (auto caps = LoadModel(printersRoot, name, error)) {
      models.push_back(std::move(*caps));
    } else {
      errors.push_back(error);
    }
  }
  return models;
}

}  // namespace printer_app
