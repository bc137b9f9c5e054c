// The settings of a printer model as key=value choices, for one job or for a
// printer's defaults: what the model offers, the check of each choice, and
// the resource files made from them with the settings tool's own code.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rc_writer.h"
#include "zvfiletool.h"

/// Results of the calls below, and the exit statuses of ostrel-job-options.
enum class JobOptionsStatus : int {
  kOk = 0,         ///< every choice applied, the file written
  kConfig = 1,     ///< model files, base file or output unusable; nothing written
  kUsage = 2,      ///< bad command line (the program only)
  kBadChoice = 3,  ///< a choice refused (see ChoiceProblem); the file written only with kSkip
};

/// Longest choice value looked at; anything longer is refused unread.
inline constexpr std::size_t kMaxChoiceValue = 64;

/// One value an option accepts.
struct OptionValue {
  std::string
      word;  ///< as the user writes it: an item value ("DuplexTumble") or an alias ("short")
  std::string item;   ///< the item value it selects; empty for a number option
  std::string label;  ///< the item's label from the settings table
};

/// One key=value option of a model, with what the model's function list offers.
struct JobOption {
  std::string key;  ///< "md", "duplex", "paper", ...: the tool's switch without "-", or an alias
  int row = 0;      ///< row of the settings table
  std::string setting;              ///< key of that row in the resource file, "MediaType"
  std::string toolSwitch;           ///< the settings tool's switch, "-md"
  std::string description;          ///< a few words for listings
  bool isNumber = false;            ///< a number between min and max, else one of values
  std::vector<OptionValue> values;  ///< offered values in item order (aliases first)
  int min = 0, max = 0;             ///< offered range of a number option
};

/// One choice in typed form: a row of the settings table and the value its
/// switch takes (an item value string or alias word, or a decimal number).
/// It is checked as the text "<switch without '-'>=<value>" would be.
struct SettingChoice {
  int nRow = -1;
  std::string value;
  bool operator==(const SettingChoice&) const = default;
};

/// Why a choice was refused. Texts are printable: control characters are
/// shown as \xNN, and long text is cut.
struct ChoiceProblem {
  enum class Kind {
    kNotKeyValue,  ///< no "=" in the choice
    kUnknownKey,   ///< no option has the key
    kNotOffered,   ///< the model does not offer the value (also: hostile or malformed values)
  };
  Kind kind;
  std::string key;      ///< printable key
  std::string value;    ///< printable value
  std::string message;  ///< one line without "\n", e.g. "duplex=sideways: ZVDuplex does not offer
                        ///< this value (offered: none|long|short|None|DuplexTumble|DuplexNoTumble)"
};

/// Result of making or changing a resource file.
struct JobOptionsResult {
  JobOptionsStatus status = JobOptionsStatus::kOk;
  std::vector<ChoiceProblem> problems;  ///< every refused choice, in the order given
  std::string error;                    ///< kConfig: one line saying what failed
  bool outputFailed = false;            ///< kConfig: the output file could not be made or written
};

/// What to do with refused choices.
enum class BadChoices {
  kRefuse,  ///< write nothing (kBadChoice)
  kSkip,    ///< write the file with the other choices; the refused settings keep the base file's
            ///< values (kBadChoice)
};

/// The options one model offers: the settings table with the availability
/// and ranges of the model's function list. Holds no reference to the
/// program's own table, so objects may be used from several threads.
class ModelOptions {
 public:
  /// Reads "<printersRoot>/<model>/inf/zv<model>func". model must be 1 to 31
  /// characters without "/" and not "." or "..". 0 read; 1 with *pError set
  /// (bad model name, file missing or unreadable).
  int Load(std::string_view printersRoot, std::string_view model, std::string* pError);
  /// Reads the function list at pszFuncPath for a model named model.
  int LoadFuncFile(const char* pszFuncPath, std::string_view model, std::string* pError);

  const std::string& model() const { return model_; }
  /// The table with availability and ranges, every value at its initial one.
  const RcInfo& table() const { return table_; }

  /// Every option in listing order: the tool's switches in row order, then
  /// the aliases. Options the model offers no value for are left out.
  std::vector<JobOption> Options() const;

  /// Checks one "key=value" choice exactly as the settings tool checks a
  /// switch and value (plus the aliases, and stricter: a number is only
  /// digits with an optional sign) and on success applies it to pRcInfo;
  /// a refused choice leaves pRcInfo as it was. Keys are matched without
  /// regard to case, item values exactly, alias words without regard to case.
  std::optional<ChoiceProblem> Apply(std::string_view choice, RcInfo* pRcInfo) const;
  /// The same check and effect for a typed choice, its key being the row's
  /// switch; a row without a switch is an unknown key (the key "").
  std::optional<ChoiceProblem> Apply(const SettingChoice& choice, RcInfo* pRcInfo) const;

 private:
  std::string model_;
  RcInfo table_ = kInitialRcInfo;
};

/// Output forms of the option listing.
enum class ListingFormat { kText, kMan, kMarkdown };

/// The listing of the model's options, from its function list only. The same
/// model files give the same bytes.
std::string FormatOptionListing(const ModelOptions& options, ListingFormat format);

/// Makes a per-job resource file: reads the printer's resource file
/// pszBasePath (which must have a section header), applies the choices in
/// order (a later choice of a setting wins) and writes the whole table to
/// pszOutPath, a new file (mode 0600, created exclusively, never through a
/// symbolic link; removed again when writing fails). Prints nothing.
JobOptionsResult WriteJobRcFile(const ModelOptions& options, const char* pszBasePath,
                                const char* pszOutPath, std::span<const std::string> choices,
                                BadChoices bad);
/// WriteJobRcFile with typed choices.
JobOptionsResult WriteJobRcFile(const ModelOptions& options, const char* pszBasePath,
                                const char* pszOutPath, std::span<const SettingChoice> choices,
                                BadChoices bad);

/// Changes a printer's defaults in its resource file in place, the way the
/// settings tool does (UpdateRcFile: lock, atomic rewrite, ".old" backup):
/// every choice must be accepted, or nothing changes (kBadChoice). Lock,
/// read and write failures are kConfig and are also reported on standard
/// error by the settings store. The rewritten file gets fileMode (the
/// settings tool's 0666 unless told otherwise).
JobOptionsResult ChangeDefaults(const ModelOptions& options, const char* pszRcPath,
                                std::span<const std::string> choices,
                                mode_t fileMode = kRcFileMode);
/// ChangeDefaults with typed choices.
JobOptionsResult ChangeDefaults(const ModelOptions& options, const char* pszRcPath,
                                std::span<const SettingChoice> choices,
                                mode_t fileMode = kRcFileMode);
