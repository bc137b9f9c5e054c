// Job options: the option table, the check of choices, listings, and the
// per-job and in-place resource files.
#include "job_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "func_file.h"
#include "model_files.h"
#include "rc_lock.h"
#include "rc_writer.h"
#include "write_all.h"

namespace {

// A readable word that selects an item.
struct AliasWord {
  // Matched against the user's value without regard to case, so "LONG" works like "long".
  const char* pszWord;
  // Compared byte for byte with the row's item values. A spelling the row does not have gives
  // index -1 in ItemIndex, and the word then drops out of listings without an error.
  const char* pszItem;
};

// One key of the option table: the tool's switch of a row (without its "-")
// or an alias for a row, the alias words it takes, and whether the row's own
// item values are taken too.
struct OptionDef {
  const char* pszKey;  // nullptr: the row's switch without "-"
  int row;
  std::span<const AliasWord> words;
  // When false, a value that is no alias word is refused. Number options never consult it, because
  // both MakeOption and ApplyOption finish with them earlier.
  bool itemValues;
  const char* pszDescription;
};

// These words differ from their items only in case, so a row using them lists "on" and leaves out
// the equal "ON".
constexpr AliasWord kOnOff[] = {{"on", "ON"}, {"off", "OFF"}};
constexpr AliasWord kDuplexWords[] = {
    {"none", "None"}, {"long", "DuplexNoTumble"}, {"short", "DuplexTumble"}};
constexpr AliasWord kColorWords[] = {{"auto", "Auto"}, {"color", "FullColor"}, {"mono", "Mono"}};
constexpr AliasWord kResolutionWords[] = {{"normal", "Normal"}, {"fine", "Fine"}};

// Every switch of the settings tool in row order, then the aliases.
constexpr OptionDef kOptionDefs[] = {
    {nullptr, kRowMediaType, {}, true, "media type"},
    {nullptr, kRowPageSize, {}, true, "paper size"},
    {nullptr, kRowInputSlot, {}, true, "paper source"},
    {nullptr, kRowResolution, {}, true, "resolution"},
    {nullptr, kRowCopies, {}, false, "number of copies"},
    {nullptr, kRowCollate, kOnOff, true, "collate copies"},
    {nullptr, kRowReverse, kOnOff, true, "reverse page order"},
    {nullptr, kRowMonoColor, {}, true, "colour or grey"},
    {nullptr, kRowColorMatching, {}, true, "colour matching"},
    {nullptr, kRowGray, kOnOff, true, "grey"},
    {nullptr, kRowEnhanceBlkPrt, kOnOff, true, "enhance black"},
    {nullptr, kRowTonerSave, kOnOff, true, "toner saving"},
    {nullptr, kRowImproveOutput, {}, true, "improve output"},
    {nullptr, kRowBrightness, {}, false, "brightness"},
    {nullptr, kRowContrast, {}, false, "contrast"},
    {nullptr, kRowRedKey, {}, false, "red"},
    {nullptr, kRowGreenKey, {}, false, "green"},
    {nullptr, kRowBlueKey, {}, false, "blue"},
    {nullptr, kRowSaturation, {}, false, "saturation"},
    {nullptr, kRowDuplex, kDuplexWords, true, "two-sided printing"},
    {nullptr, kRowSkipBlank, kOnOff, true, "skip blank pages"},
    {"paper", kRowPageSize, {}, true, "paper size"},
    {"mediatype", kRowMediaType, {}, true, "media type"},
    {"tray", kRowInputSlot, {}, true, "paper source"},
    {"resolution", kRowResolution, kResolutionWords, true, "resolution"},
    {"color", kRowMonoColor, kColorWords, true, "colour or grey"},
    {"tonersave", kRowTonerSave, kOnOff, true, "toner saving"},
    {"skipblank", kRowSkipBlank, kOnOff, true, "skip blank pages"},
};

// Keys come from kInitialRcInfo, not from a model's table, so they are the same for every model.
// An entry without pszKey needs a row with a non-empty switch, since the pointer is advanced past
// the first character: "-md" gives "md". The view refers to the table's own text and copies
// nothing.
std::string_view KeyOf(const OptionDef& def) {
  if (def.pszKey != nullptr) return def.pszKey;
  return kInitialRcInfo.pParams[def.row].pszOption + 1;  // the switch without "-"
}

// Folds only the ASCII letters A to Z, independent of the locale. Other bytes must be equal as
// they stand.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first match wins, so the order of kOptionDefs matters: an alias spelled like an earlier
// switch would never be reached.
const OptionDef* FindDef(std::string_view key) {
  for (const OptionDef& def : kOptionDefs) {
    if (EqualsNoCase(KeyOf(def), key)) return &def;
  }
  return nullptr;
}

// The option of a row's own switch, or nullptr for a row without one.
const OptionDef* FindRowDef(int row) {
  for (const OptionDef& def : kOptionDefs) {
    // Requiring a null pszKey skips aliases, so the page size row yields its switch and not
    // "paper". An unknown row, such as the -1 a SettingChoice starts with, matches nothing and
    // therefore never becomes an index into pParams.
    if (def.pszKey == nullptr && def.row == row) return &def;
  }
  return nullptr;
}

// Text of a choice fit for one line of a message: control and non-ASCII
// bytes as \xNN, cut after kMaxChoiceValue bytes.
std::string Printable(std::string_view text) {
  std::string out;
  // The limit counts input bytes, not output. One byte can grow to four characters, so the result
  // may reach 256 characters plus the dots.
  for (std::size_t i = 0; i < text.size() && i < kMaxChoiceValue; ++i) {
    // The unsigned conversion keeps bytes from 0x80 up positive. As a negative char they would
    // pass the "below 0x20" test for the wrong reason and print with more than two hex digits.
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a "\x0a" in a message can only stand for a real byte and
    // not for four typed characters.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      // Exactly enough for a backslash, "x", two digits and the terminating NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kMaxChoiceValue) out += "...";
  return out;
}

// Values that could mean something in a resource file or a message line are
// refused before they are compared with anything.
bool IsPlainValue(std::string_view value) {
  if (value.empty() || value.size() > kMaxChoiceValue) return false;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // The first test also covers space, tab, line breaks and NUL. Refusing "=" matters because
    // Apply splits at the first one: "a=b=c" arrives here as the value "b=c" and is refused.
    if (c <= 0x20 || c >= 0x7f || c == '=' || c == '[' || c == ']' || c == '#' || c == ',') {
      return false;
    }
  }
  return true;
}

// A decimal integer: an optional sign and one to six digits, nothing else.
bool IsPlainNumber(std::string_view value) {
  // At most one sign is dropped, so "--5" fails the digit test and a lone "+" is empty and
  // refused.
  if (!value.empty() && (value[0] == '-' || value[0] == '+')) value.remove_prefix(1);
  // Six digits keep the magnitude at 999999 or less, which fits an int. Whether the number lies in
  // the row's range is left to SetNumericalParam.
  if (value.empty() || value.size() > 6) return false;
  return value.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts the -1 that ItemIndex returns for an unknown item and answers false, so callers can pass
// its result on without a check of their own.
bool IsOffered(const Param& param, int item) {
  return item >= 0 && item < kMaxItems && param.anEnable[item] == 1;
}

// Case counts here, unlike in EqualsNoCase. Returns -1 when no item has this value.
int ItemIndex(const Param& param, std::string_view item) {
  for (int i = 0; i < param.nItemCount; ++i) {
    if (item == param.ppszItemValue[i]) return i;
  }
  return -1;
}

// Builds the option from the table given, so availability and ranges are those of that table. The
// texts are copied into strings, and the result does not depend on the table afterwards.
JobOption MakeOption(const OptionDef& def, const RcInfo& table) {
  const Param& param = table.pParams[def.row];
  JobOption option;
  option.key = KeyOf(def);
  option.row = def.row;
  option.setting = param.pszName;
  option.toolSwitch = param.pszOption;
  option.description = def.pszDescription;
  option.isNumber = IsNumberRow(def.row);
  // A number option carries only its range; its values stay empty, which is why Options tests
  // isNumber before it looks at them.
  if (option.isNumber) {
    option.min = param.nMin;
    option.max = param.nMax;
    return option;
  }
  for (const AliasWord& word : def.words) {
    const int item = ItemIndex(param, word.pszItem);
    // Must come before the label is read, because item may be -1. It also hides words for items
    // the model lacks: without DuplexTumble there is no "short".
    if (IsOffered(param, item)) {
      option.values.push_back({word.pszWord, word.pszItem, param.ppszItemLabel[item]});
    }
  }
  if (!def.itemValues) return option;
  for (int i = 0; i < param.nItemCount; ++i) {
    if (!IsOffered(param, i)) continue;
    bool named = false;  // an alias word that reads the same already stands for it
    for (const OptionValue& value : option.values)
      named |= EqualsNoCase(value.word, param.ppszItemValue[i]);
    if (!named) {
      option.values.push_back(
          {param.ppszItemValue[i], param.ppszItemValue[i], param.ppszItemLabel[i]});
    }
  }
  return option;
}

// For a range of 1 to 99 this gives "1 to 99", for a list the words joined by "|". An option with
// no offered value reads "nothing", so the refusal message is never left with an empty bracket.
std::string OfferedText(const JobOption& option) {
  if (option.isNumber) return std::to_string(option.min) + " to " + std::to_string(option.max);
  std::string text;
  for (const OptionValue& value : option.values) {
    if (!text.empty()) text += '|';
    text += value.word;
  }
  return text.empty() ? "nothing" : text;
}

// Key and value pass through Printable here, so callers hand them over raw. The text in what is
// inserted unchanged and must already be fit for one line.
ChoiceProblem Problem(ChoiceProblem::Kind kind, std::string_view key, std::string_view value,
                      std::string_view what) {
  ChoiceProblem problem{kind, Printable(key), Printable(value), {}};
  problem.message = problem.key + "=" + problem.value + ": " + std::string(what);
  return problem;
}

// Escapes text for a roff line: backslashes and minus signs.
std::string Roff(std::string_view text) {
  // Applied to each piece of text before the roff commands are put around it; running it over a
  // finished line would escape the commands too. A minimum of -50 becomes "\-50".
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// Checks value for the option def, written with key, against the model's
// offer and on success applies it to pRcInfo; a refused value leaves
// pRcInfo as it was.
std::optional<ChoiceProblem> ApplyOption(const OptionDef& def, std::string_view key,
                                         std::string_view value, const RcInfo& offer,
                                         RcInfo* pRcInfo) {
  // Serves the number test and the refusal text. Acceptance itself is decided by the store
  // functions below, which are handed pRcInfo and not offer, so pRcInfo should start as a copy of
  // the same model's table().
  const JobOption option = MakeOption(def, offer);
  const auto notOffered = [&] {
    return Problem(
        ChoiceProblem::Kind::kNotOffered, key, value,
        option.setting + " does not offer this value (offered: " + OfferedText(option) + ")");
  };
  // Runs before anything reaches the store, so the calls below see only short, printable text
  // without separators.
  if (!IsPlainValue(value)) return notOffered();
  const std::string text(value);  // NUL-terminated for the store; IsPlainValue refused NULs

  Param& param = pRcInfo->pParams[def.row];
  if (option.isNumber) {
    // The stricter form check comes first, so text with trailing characters such as "5x" is
    // refused here whatever the store would make of it.
    if (!IsPlainNumber(value)) return notOffered();
    // The store's check, as the settings tool makes it.
    if (SetNumericalParam(def.row, text.c_str(), pRcInfo, 1) != 0) return notOffered();
    return std::nullopt;
  }
  std::string item;
  for (const AliasWord& word : def.words) {
    // For duplex, "LONG" selects "DuplexNoTumble". Whether the model offers that item is not asked
    // here; the store call below settles it for words and item values alike.
    if (EqualsNoCase(word.pszWord, value)) item = word.pszItem;
  }
  // Still empty means no alias word matched. The value is then taken as an item value exactly as
  // written, provided the option allows that.
  if (item.empty()) {
    if (!def.itemValues) return notOffered();
    item = text;
  }
  // The store's check, as the settings tool makes it; a refused item must not
  // leave the row without its current item.
  const std::int16_t before = param.nIndex;
  if (SetSelectionParam(def.row, item.c_str(), pRcInfo, 1) != 0) {
    param.nIndex = before;
    return notOffered();
  }
  return std::nullopt;
}

}  // namespace

int ModelOptions::Load(std::string_view printersRoot, std::string_view model, std::string* pError) {
  // The name becomes a directory and part of a file name, so a "/" or ".." would lead out of
  // printersRoot, and a NUL would cut the path short at c_str(). The size limit leaves room for
  // the terminating NUL in szPrinterName.
  if (model.empty() || model.size() >= kPrinterNameSize || model == "." || model == ".." ||
      model.find('/') != std::string_view::npos || model.find('\0') != std::string_view::npos) {
    *pError = "invalid model name \"" + Printable(model) + "\"";
    return 1;
  }
  const std::string path = ModelFilePath(printersRoot, model, ModelFile::kFuncFile);
  // This is the member function, which hides the global one of the same name inside the class.
  return LoadFuncFile(path.c_str(), model, pError);
}

int ModelOptions::LoadFuncFile(const char* pszFuncPath, std::string_view model,
                               std::string* pError) {
  // A file that cannot be opened is told in the caller's words, not printed.
  RcInfo table = kInitialRcInfo;
  OpenFailureKept reporter;
  // The leading "::" picks the function of func_file.h. Without it the name would find this
  // member, whose parameters do not fit.
  if (::LoadFuncFile(pszFuncPath, &table, reporter) != 0) {
    *pError = std::string("cannot read the function list ") + pszFuncPath;
    // Zero means no open error was recorded, and the message then ends after the path.
    if (reporter.openErrno() != 0) {
      *pError += std::string(": ") + std::strerror(reporter.openErrno());
    }
    return 1;
  }
  // The view need not end in a NUL, hence the explicit length. A direct caller may pass a name
  // longer than the buffer; it is cut here, while model_ keeps it whole.
  std::snprintf(table.szPrinterName, sizeof table.szPrinterName, "%.*s",
                static_cast<int>(model.size()), model.data());
  // The members change only after a successful read, so a failed load leaves the object with the
  // model it had before.
  table_ = table;
  model_ = model;
  return 0;
}

std::vector<JobOption> ModelOptions::Options() const {
  std::vector<JobOption> options;
  for (const OptionDef& def : kOptionDefs) {
    JobOption option = MakeOption(def, table_);
    // Number options have no values and are kept for their range. Other options appear only if at
    // least one value survived the availability checks.
    if (option.isNumber || !option.values.empty()) options.push_back(std::move(option));
  }
  return options;
}

std::optional<ChoiceProblem> ModelOptions::Apply(std::string_view choice, RcInfo* pRcInfo) const {
  // Only the first "=" separates, so a further one stays in the value and is refused by
  // IsPlainValue.
  const std::size_t equals = choice.find('=');
  if (equals == std::string_view::npos) {
    ChoiceProblem problem{ChoiceProblem::Kind::kNotKeyValue, Printable(choice), "", {}};
    problem.message = problem.key + ": not a key=value choice";
    return problem;
  }
  const std::string_view key = choice.substr(0, equals);
  const std::string_view value = choice.substr(equals + 1);
  const OptionDef* pDef = FindDef(key);
  if (pDef == nullptr)
    return Problem(ChoiceProblem::Kind::kUnknownKey, key, value, "unknown option");
  return ApplyOption(*pDef, key, value, table_, pRcInfo);
}

std::optional<ChoiceProblem> ModelOptions::Apply(const SettingChoice& choice,
                                                 RcInfo* pRcInfo) const {
  const OptionDef* pDef = FindRowDef(choice.nRow);
  if (pDef == nullptr)
    return Problem(ChoiceProblem::Kind::kUnknownKey, "", choice.value, "unknown option");
  // Passing the switch as the key makes a refusal read the same as for the text form of the
  // choice.
  return ApplyOption(*pDef, KeyOf(*pDef), choice.value, table_, pRcInfo);
}

std::string FormatOptionListing(const ModelOptions& options, ListingFormat format) {
  std::string out;
  if (format == ListingFormat::kMarkdown) {
    out += "| Option | Values | Setting |\n|---|---|---|\n";
  }
  for (const JobOption& option : options.Options()) {
    const std::string detail = option.description + "; setting " + option.setting +
                               ", settings tool switch " + option.toolSwitch;
    switch (format) {
      case ListingFormat::kText:
        // The text form writes a range as "1..99", where OfferedText would say "1 to 99"; that is
        // why numbers are handled apart here.
        out += option.key + "=" +
               (option.isNumber ? std::to_string(option.min) + ".." + std::to_string(option.max)
                                : OfferedText(option));
        out += "\n    " + detail + "\n";
        break;
      case ListingFormat::kMarkdown: {
        std::string values;
        if (option.isNumber) {
          values = std::to_string(option.min) + " to " + std::to_string(option.max);
        } else {
          for (const OptionValue& value : option.values) {
            if (!values.empty()) values += ", ";
            values += "`" + value.word + "`";
          }
        }
        out += "| `" + option.key + "` | " + values + " | " + option.description + " (`" +
               option.setting + "`, `" + option.toolSwitch + "`) |\n";
        break;
      }
      case ListingFormat::kMan: {
        // In roff, .TP makes the next line the tag of an indented paragraph and "\%" keeps the
        // word after it from being hyphenated. The detail text has to follow on a line of its own
        // to become the paragraph body.
        out += ".TP\n\\%\\fB" + Roff(option.key) + "\\fR=";
        if (option.isNumber) {
          out += "\\fI" + Roff(std::to_string(option.min)) + "\\fR..\\fI" +
                 Roff(std::to_string(option.max)) + "\\fR";
        } else {
          // Values are never hyphenated; a line may break after a "|".
          bool first = true;
          for (const OptionValue& value : option.values) {
            // "\:" is a break point that prints no hyphen, so a long value list can wrap after a
            // bar.
            out += first ? "" : "|\\:";
            out += "\\%\\fB" + Roff(value.word) + "\\fR";
            first = false;
          }
        }
        out += "\n" + Roff(detail) + ".\n";
        break;
      }
    }
  }
  return out;
}

namespace {

// Applies every choice, text or typed, to pRcInfo; the problems of the
// refused ones.
template <class Choice>
std::vector<ChoiceProblem> ApplyAll(const ModelOptions& options, std::span<const Choice> choices,
                                    RcInfo* pRcInfo) {
  std::vector<ChoiceProblem> problems;
  for (const Choice& choice : choices) {
    // A refusal does not end the loop, so the user learns of every bad choice at once. It leaves
    // the table as it was, so later choices still apply cleanly. Two choices for one row both take
    // effect in turn and the last one stays.
    if (auto problem = options.Apply(choice, pRcInfo)) problems.push_back(std::move(*problem));
  }
  return problems;
}

JobOptionsResult ConfigError(std::string text) {
  JobOptionsResult result;
  result.status = JobOptionsStatus::kConfig;
  result.error = std::move(text);
  return result;
}

// Writes text to a new file at pszPath (mode 0600, exclusive, not through a
// link); removes it again when writing fails. Empty, or what failed.
std::string WriteExclusive(const char* pszPath, std::string_view text) {
  // With O_CREAT, O_EXCL makes an existing path an error, even a dangling symbolic link. An old
  // output file must therefore be removed by the caller first.
  const int fd = ::open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("cannot create ") + pszPath + ": " + std::strerror(errno);
  // errno is saved at once, because the close and unlink calls that follow may change it.
  int error = WriteAll(fd, text) ? 0 : errno;
  // Some file systems report a failed write only at close, so its result counts too. An earlier
  // write error is kept, being the first cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return {};
  ::unlink(pszPath);
  return std::string("cannot write ") + pszPath + ": " + std::strerror(error);
}

template <class Choice>
JobOptionsResult WriteJobRcFileOf(const ModelOptions& options, const char* pszBasePath,
                                  const char* pszOutPath, std::span<const Choice> choices,
                                  BadChoices bad) {
  // A file that cannot be opened is told in the caller's words, not printed;
  // an invalid one is printed by the store as well.
  RcInfo table = options.table();
  // Loading the model put its name here. Clearing it turns the field into a marker: it is filled
  // again only if the base file has a section header, which is tested after the read.
  table.szPrinterName[0] = '\0';
  OpenFailureKept reporter;
  if (ReadRcFile(pszBasePath, &table, reporter) != 0) {
    // A recorded errno means the file could not be opened. Without one it was opened but its
    // content was refused.
    if (reporter.openErrno() != 0) {
      return ConfigError(std::string("cannot read the resource file ") + pszBasePath + ": " +
                         std::strerror(reporter.openErrno()));
    }
    return ConfigError(std::string("invalid resource file ") + pszBasePath);
  }
  if (table.szPrinterName[0] == '\0') {
    return ConfigError(std::string("resource file without a section header ") + pszBasePath);
  }

  JobOptionsResult result;
  result.problems = ApplyAll(options, choices, &table);
  if (!result.problems.empty()) {
    result.status = JobOptionsStatus::kBadChoice;
    // With kSkip the function goes on and writes the file, yet the status stays kBadChoice.
    // Callers must not take that status to mean that no file exists.
    if (bad == BadChoices::kRefuse) return result;
  }
  if (std::string error = WriteExclusive(pszOutPath, FormatRcFile(table)); !error.empty()) {
    // An output failure replaces a kBadChoice status by kConfig. The refused choices are carried
    // over, so they can still be reported.
    JobOptionsResult failed = ConfigError(std::move(error));
    failed.outputFailed = true;
    failed.problems = std::move(result.problems);
    return failed;
  }
  return result;
}

template <class Choice>
JobOptionsResult ChangeDefaultsOf(const ModelOptions& options, const char* pszRcPath,
                                  std::span<const Choice> choices, mode_t fileMode) {
  JobOptionsResult result;
  RcInfo table = options.table();
  // The choices are applied inside the callback, to the table UpdateRcFile passes in, so they land
  // on the settings it has at that point and not on the model's initial values. A nonzero return
  // makes it give up the rewrite.
  const int status = UpdateRcFile(pszRcPath, options.model().c_str(), &table, [&](RcInfo* pTable) {
    result.problems = ApplyAll(options, choices, pTable);
    return result.problems.empty() ? 0 : static_cast<int>(ErrorCode::ERR_INVALID_OPTION);
  }, kRcLockWait, fileMode);
  // Tested before status, because refused choices make the callback return an error too. In the
  // other order a bad choice would be reported as kConfig.
  if (!result.problems.empty()) {
    result.status = JobOptionsStatus::kBadChoice;
  } else if (status != 0) {
    result.status = JobOptionsStatus::kConfig;
    result.error =
        std::string("cannot change ") + pszRcPath + " (error " + std::to_string(status) + ")";
  }
  return result;
}

}  // namespace

// The overloads fix the choice type; the template then picks the matching ModelOptions::Apply for
// each element.
JobOptionsResult WriteJobRcFile(const ModelOptions& options, const char* pszBasePath,
                                const char* pszOutPath, std::span<const std::string> choices,
                                BadChoices bad) {
  return WriteJobRcFileOf(options, pszBasePath, pszOutPath, choices, bad);
}

JobOptionsResult WriteJobRcFile(const ModelOptions& options, const char* pszBasePath,
                                const char* pszOutPath, std::span<const SettingChoice> choices,
                                BadChoices bad) {
  return WriteJobRcFileOf(options, pszBasePath, pszOutPath, choices, bad);
}

// The path and mode go straight through to UpdateRcFile. The section name it gets is the model
// name held by options, so options must be loaded for this printer's model.
JobOptionsResult ChangeDefaults(const ModelOptions& options, const char* pszRcPath,
                                std::span<const std::string> choices, mode_t fileMode) {
  return ChangeDefaultsOf(options, pszRcPath, choices, fileMode);
}

JobOptionsResult ChangeDefaults(const ModelOptions& options, const char* pszRcPath,
                                std::span<const SettingChoice> choices, mode_t fileMode) {
  return ChangeDefaultsOf(options, pszRcPath, choices, fileMode);
}
