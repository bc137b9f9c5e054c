// PJL job header and trailer of the filter.
#include "pjl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "io.h"
#include "zvfiletool.h"

namespace {

constexpr std::string_view kUniversalExit = "\x1b%-12345X";

/// The row of table with code nCode, or nullptr.
template <std::size_t N>
const PjlName* FindRow(const std::array<PjlName, N>& table, std::int16_t nCode) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [nCode](const PjlName& row) { return row.nCode == nCode; });
  return it == table.end() ? nullptr : &*it;
}

/// The variable's value when it is set and not empty, else nullptr.
const char* PresentValue(const EnvLookup& env, const char* pszName) {
  const char* pszValue = env(pszName);
  return (pszValue != nullptr && pszValue[0] != '\0') ? pszValue : nullptr;
}

/// The value without control bytes (below 0x20, and 0x7F), and without double
/// quotes when it goes between quotes. Bytes from 0x80 up (UTF-8) are kept.
std::string Clean(std::string_view value, bool quoted) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (quoted && c == '"')) continue;
    out += c;
  }
  return out;
}

/// The prefix, the cleaned value in double quotes, and a line feed.
void AppendQuotedLine(std::string& out, std::string_view prefix, const char* pszValue) {
  out += prefix;
  out += '"';
  out += Clean(pszValue, true);
  out += "\"\n";
}

/// The prefix, a signed decimal number and a line feed.
void AppendNumberLine(std::string& out, std::string_view prefix, int nValue) {
  out += prefix;
  out += std::to_string(nValue);
  out += '\n';
}

/// "ON\n" or "OFF\n".
std::string_view OnOff(bool on) { return on ? "ON\n" : "OFF\n"; }

}  // namespace

std::string BuildPjlHeader(const JobSettings& settings, const EnvLookup& env) {
  const char* pszPassword = PresentValue(env, "PASSWORD");
  const char* pszOwner = PresentValue(env, "OWNER");
  const char* pszTitle = PresentValue(env, "TITLE");
  const char* pszRedValue = PresentValue(env, "ZVREDVAL");
  const char* pszOutputTray = PresentValue(env, "OUTPUTTRAY");

  std::string out;
  out += kUniversalExit;
  out += "@PJL \n";

  if (pszPassword != nullptr) {
    out += "@PJL SET HOLD=STORE\n";
    out += "@PJL SET HOLDTYPE=PRIVATE\n";
    out += "@PJL SET HOLDKEY=";
    out += Clean(pszPassword, false);
    out += '\n';
  } else {
    out += "@PJL SET HOLD=OFF\n";
  }

  // The JOB command follows the user and job-name settings and exists only with a title.
  if (pszOwner != nullptr) AppendQuotedLine(out, "@PJL SET USERNAME=", pszOwner);
  if (pszTitle != nullptr) AppendQuotedLine(out, "@PJL SET JOBNAME=", pszTitle);
  if (pszOwner != nullptr) AppendQuotedLine(out, "@PJL SET LOGINUSER=", pszOwner);
  if (pszTitle != nullptr) AppendQuotedLine(out, "@PJL JOB NAME=", pszTitle);

  if (pszRedValue != nullptr) {
    const int number = std::clamp<std::int32_t>(ReadInt32(pszRedValue), 0, kSpecialRedMax);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X",
                  static_cast<unsigned>(kSpecialRedTable[static_cast<std::size_t>(number)]));
    out += "@PJL SET SPECIALRED=0x";
    out += hex;
    out += '\n';
  }

  out += "@PJL SET STRINGCODESET=UTF8\n";

  const PjlName* paper = FindRow(kPaperNames, settings.nPaperSize);
  out += "@PJL SET PAPER=";
  out += paper != nullptr ? paper->pszName : kDefaultPaperName;
  out += '\n';

  switch (settings.nMonoColor) {
    case 2:  // Auto
      out += "@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=ON\n";
      break;
    case 0:  // Mono
      out += "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET COLORADAPT=OFF\n";
      break;
    default:
      out += "@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=OFF\n";
      break;
  }

  // The printer names toner saving ECONOMODE when on and ECONOPRINT when off.
  out += settings.nTonerSave != 0 ? "@PJL SET ECONOMODE=ON\n" : "@PJL SET ECONOPRINT=OFF\n";
  out += "@PJL SET APTMODE=";
  out += OnOff(settings.nResolution == 2);
  out += "@PJL SET DUPLEX=";
  out += OnOff(settings.nDuplex == 1 || settings.nDuplex == 2);

  const PjlName* media = FindRow(kMediaNames, settings.nMediaType);
  out += "@PJL SET MEDIATYPE=";
  out += media != nullptr ? media->pszName : kDefaultMediaName;
  out += '\n';

  const PjlName* slot = FindRow(kInputSlotNames, settings.nInputSlot);
  if (slot == nullptr) slot = &kInputSlotNames[0];
  if (slot->pszName == nullptr) {
    out += "@PJL SET MANUALFEED=ON\n";
  } else {
    out += "@PJL SET MANUALFEED=OFF\n";
    out += "@PJL SET SOURCETRAY=";
    out += slot->pszName;
    out += '\n';
  }

  if (pszOutputTray != nullptr) {
    if (std::string_view(pszOutputTray) == "OFF") {
      out += "@PJL SET OUTBIN=UPPER\n@PJL SET FINISH=NONE\n";
    } else {
      out += "@PJL SET OUTBIN=AUTO\n";
    }
  }

  out += "@PJL SET LESSPAPERCURL=";
  out += OnOff(settings.nImproveOutput == 1);
  out += "@PJL SET FIXINTENSITYUP=";
  out += OnOff(settings.nImproveOutput == 2);

  switch (settings.nColorMatching) {
    case 3:
      out += "@PJL SET COLORMODE=AUTO\n";
      break;
    case 2:
      out += "@PJL SET COLORMODE=VIVID\n";
      break;
    case 1:
      out += "@PJL SET COLORMODE=NORMAL\n";
      break;
    default:
      out += "@PJL SET COLORMODE=NONE\n";
      break;
  }

  // Automatic colour matching leaves grey, black and the densities to the printer.
  if (settings.nColorMatching != 3) {
    out += "@PJL SET IMPROVEGRAY=";
    out += OnOff(settings.nGray != 0);
    out += "@PJL SET UCRGCRFORIMAGE=";
    out += OnOff(settings.nEnhanceBlkPrt != 0);
    AppendNumberLine(out, "@PJL SET BRIGHTNESS=", settings.nBrightness);
    AppendNumberLine(out, "@PJL SET CONTRAST=", settings.nContrast);
    AppendNumberLine(out, "@PJL SET DENSITYRED=", settings.nRedKey);
    AppendNumberLine(out, "@PJL SET DENSITYGREEN=", settings.nGreenKey);
    AppendNumberLine(out, "@PJL SET DENSITYBLUE=", settings.nBlueKey);
  }

  out += "@PJL SET FIDELITY=TRUE\n";
  out += "@PJL ENTER LANGUAGE=PWGRASTER\n";
  return out;
}

std::string BuildPjlTrailer(const EnvLookup& env) {
  std::string out;
  out += kUniversalExit;
  if (const char* pszTitle = PresentValue(env, "TITLE"); pszTitle != nullptr) {
    AppendQuotedLine(out, "@PJL EOJ NAME=", pszTitle);
  }
  out += kUniversalExit;
  out += '\n';
  return out;
}

int WriteOutput(const void* pBytes, int nCount) {
  if (nCount < 0) return 0;
  if (nCount == 0) return 1;
  const std::span bytes(static_cast<const std::uint8_t*>(pBytes), static_cast<std::size_t>(nCount));
  return StdOut().Write(bytes) ? 1 : 0;
}

namespace {

const char* ProcessEnv(const char* pszName) { return std::getenv(pszName); }

/// Writes text through WriteOutput; the result is not acted on.
void WriteText(const std::string& text) {
  static_cast<void>(WriteOutput(text.data(), static_cast<int>(text.size())));
}

}  // namespace

int WritePjlHeader(const JobSettings* pSettings) {
  WriteText(BuildPjlHeader(*pSettings, ProcessEnv));
  return 0;
}

int WritePjlTrailer() {
  WriteText(BuildPjlTrailer(ProcessEnv));
  return 0;
}
