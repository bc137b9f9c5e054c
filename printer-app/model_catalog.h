// Printer models as the printer application offers them: what each model's
// files (function list, resource file, paperinf, ImagingArea, PaperDimension)
// say it can do, named as IPP names it. Plain data; the PAPPL driver is
// filled from it elsewhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zvfiletool.h"

namespace printer_app {

/// An item of the settings table paired with the IPP keyword it is offered as.
struct IppName {
  std::string_view value;  ///< the item's value string, e.g. "Tray1"
  std::string_view ipp;    ///< the IPP keyword, e.g. "tray-1"
};

/// IPP keywords of the items of the rows that have standard IPP attributes.
inline constexpr IppName kMediaSourceNames[] = {
    {"AutoSelect", "auto"}, {"Tray1", "tray-1"}, {"Tray2", "tray-2"},       {"Tray3", "tray-3"},
    {"Tray4", "tray-4"},    {"Tray5", "tray-5"}, {"MPTray", "by-pass-tray"}, {"Manual", "manual"},
};
static_assert(std::size(kMediaSourceNames) == 8);

inline constexpr IppName kMediaTypeNames[] = {
    {"Plain", "stationery"},
    {"Thin", "stationery-lightweight"},
    {"Thick", "stationery-heavyweight"},
    {"Thicker", "cardstock"},
    {"BOND", "stationery-bond"},
    {"Recycled", "stationery-recycled"},
    {"Env", "envelope"},
    {"EnvThin", "envelope-lightweight"},
    {"EnvThick", "envelope-heavyweight"},
    {"PostCard", "postcard"},
    {"Label", "labels"},
    {"Glossy", "photographic-glossy"},
};
static_assert(std::size(kMediaTypeNames) == 12);

/// PWG media size names of the paper sizes ("PageSize" items).
inline constexpr IppName kMediaSizeNames[] = {
    {"A4", "iso_a4_210x297mm"},
    {"Letter", "na_letter_8.5x11in"},
    {"Legal", "na_legal_8.5x14in"},
    {"Executive", "na_executive_7.25x10.5in"},
    {"A5", "iso_a5_148x210mm"},
    {"PRA5Rotated", "om_a5-rotated_210x148mm"},
    {"A6", "iso_a6_105x148mm"},
    {"ISOB5", "iso_b5_176x250mm"},
    {"JISB5", "jis_b5_182x257mm"},
    {"JISB6", "jis_b6_128x182mm"},
    {"EnvDL", "iso_dl_110x220mm"},
    {"EnvC5", "iso_c5_162x229mm"},
    {"Env10", "na_number-10_4.125x9.5in"},
    {"EnvMonarch", "na_monarch_3.875x7.5in"},
    {"Zv3x5", "na_index-3x5_3x5in"},
    {"FanFoldGermanLegal", "na_foolscap_8.5x13in"},
    {"Postcard", "jpn_hagaki_100x148mm"},
    {"EnvYou4", "jpn_you4_105x235mm"},
    {"EnvChou3", "jpn_chou3_120x235mm"},
    {"210x270mm", "om_a4-short_210x270mm"},
    {"195x270mm", "om_16k_195x270mm"},
    {"184x260mm", "om_16k_184x260mm"},
    {"197x273mm", "roc_16k_7.75x10.75in"},
    {"MexicanLegal", "na_oficio_8.5x13.4in"},
    {"IndianLegal", "om_india-legal_215x345mm"},
};
static_assert(std::size(kMediaSizeNames) == 25);

/// "print-color-mode" keywords of the colour mode ("ZVMonoColor").
inline constexpr IppName kColorModeNames[] = {
    {"Auto", "auto"}, {"FullColor", "color"}, {"Mono", "monochrome"}};
/// "sides" keywords of two-sided printing ("ZVDuplex").
inline constexpr IppName kSidesNames[] = {{"None", "one-sided"},
                                          {"DuplexNoTumble", "two-sided-long-edge"},
                                          {"DuplexTumble", "two-sided-short-edge"}};
/// "print-quality" of the resolution ("ZVResolution"): IPP enum values 4 and 5.
inline constexpr IppName kQualityNames[] = {{"Normal", "normal"}, {"Fine", "high"}};

/// Output bins and the "OUTPUTTRAY" value the filter gets for each.
inline constexpr IppName kOutputBins[] = {{"AUTO", "auto"}, {"OFF", "top"}};

/// The IPP keyword of value in table, or empty.
std::string_view IppFor(std::span<const IppName> table, std::string_view value);
/// The value string of an IPP keyword in table, or empty.
std::string_view ValueFor(std::span<const IppName> table, std::string_view ipp);

/// A vendor attribute name or keyword made from a key or value string of the
/// settings table: a leading "ZV" dropped, words split at upper-case letters
/// that follow lower-case ones, joined with "-", lower case ("ZVEnhanceBlkPrt"
/// gives "enhance-blk-prt", "OFF" gives "off").
std::string IppKeyword(std::string_view text);

/// Prefix of the vendor attributes.
inline constexpr std::string_view kVendorPrefix = "ostrel-";

/// One paper size of a model.
struct PaperSize {
  std::string pageSize;   ///< "PageSize" value string
  std::string pwgName;    ///< PWG media size name
  int widthPt = 0, heightPt = 0;                ///< PaperDimension, points
  int leftPt = 0, bottomPt = 0, rightPt = 0, topPt = 0;  ///< margins from ImagingArea
  int rasterWidth = 0, rasterHeight = 0;        ///< paperinf, pixels
};

/// A setting offered as a vendor attribute.
struct VendorSetting {
  int nRow = -1;
  std::string ippName;             ///< e.g. "ostrel-color-matching"
  std::string label;               ///< e.g. "Color Matching"
  bool numeric = false;
  int min = 0, max = 0;            ///< number rows
  std::vector<std::string> values; ///< item rows: offered value strings in table order
};

/// Everything a model offers, read from its files.
struct ModelCapabilities {
  std::string model;        ///< directory name under the printers root
  std::string driverName;   ///< "ostrel_" + lower-case model
  std::string infDir;       ///< "<root>/<model>/inf"
  std::string paperInfPath, rcPath, funcPath;
  int dpi = 600;
  RcInfo offer{};                 ///< the table after the function list (availability, ranges)
  std::vector<PaperSize> papers;  ///< offered sizes that paperinf lists, in table order
  std::vector<std::string> sources, types, colorModes, sides, qualities;  ///< offered value strings
  std::vector<VendorSetting> vendor;
  int marginLeftRight = 0, marginBottomTop = 0;  ///< hundredths of millimetres, the widest

  const PaperSize* FindPaper(std::string_view pageSize) const;
  const VendorSetting* FindVendor(std::string_view ippName) const;
};

/// Reads one model's files under infDir. Empty optional and the reason in
/// error when a file is missing or offers no paper size.
std::optional<ModelCapabilities> LoadModel(const std::string& printersRoot, const std::string& model,
                                           std::string& error);

/// Every model under printersRoot with a complete set of files, by name.
/// Models that cannot be read are skipped, their reasons added to errors.
std::vector<ModelCapabilities> LoadModels(const std::string& printersRoot,
                                          std::vector<std::string>& errors);

/// Hundredths of millimetres of a length in points.
constexpr int PointsToHmm(int points) { return (points * 2540 + 36) / 72; }

}  // namespace printer_app
