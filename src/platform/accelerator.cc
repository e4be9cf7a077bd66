/*
 * Parses text such as Ctrl+Shift+F5 into an Accelerator made of modifier flags and an X keysym,
 * and renders one back as GTK accelerator text. parse_accelerator splits the text at each '+',
 * treating every part but the last as a modifier and the last as the key. Each part is lower-cased
 * before the lookup, so matching ignores case.
 */
#include "platform/accelerator.h"

#include <array>
#include <cctype>

namespace quorvane::platform {
namespace {

// Longer texts are no accelerator anyone types; refusing them keeps the split bounded.
constexpr std::size_t MAX_TEXT_BYTES = 128;

struct NamedKey {
  std::string_view name;    // lower case
  std::string_view keysym;  // X keysym name
};

// The names are compared after lower-casing, and several aliases share one keysym, such as enter
// and return.
constexpr std::array<NamedKey, 17> NAMED_KEYS = {{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The keysym of a key name, or empty when it names no key.
std::string keysym_of(const std::string& name) {
  // A single letter or digit is its own keysym, already lower-cased, so "f" alone is the key f.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return name;
  // Accepts only f1 to f24. name[1] != '0' refuses leading zeros such as "f01"; "f25" is out of
  // range, and "fx" fails the digit test.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
      number = number * 10 + (name[i] - '0');
    }
    if (name[1] != '0' && number >= 1 && number <= 24) return "F" + std::to_string(number);
    return {};
  }
  for (const auto& named : NAMED_KEYS) {
    if (named.name == name) return std::string(named.keysym);
  }
  return {};
}

// Sets the modifier a name stands for; false when it names none or one already set.
bool add_modifier(Accelerator& a, const std::string& name) {
  bool* slot = nullptr;
  // Every control alias, CommandOrControl included, sets the same flag.
  if (name == "commandorcontrol" || name == "cmdorctrl" || name == "control" || name == "ctrl") {
    slot = &a.control;
  } else if (name == "alt") {
    slot = &a.alt;
  } else if (name == "shift") {
    slot = &a.shift;
  } else if (name == "super") {
    slot = &a.super;
  }
  // A repeated modifier is refused, so "ctrl+control+a" fails on its second part.
  if (slot == nullptr || *slot) return false;
  *slot = true;
  return true;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::unexpected("empty accelerator");
  if (text.size() > MAX_TEXT_BYTES) return std::unexpected("accelerator too long");
  Accelerator accelerator;
  while (true) {
    // npos marks the last part, which must be the key.
    const std::size_t plus = text.find('+');
    const std::string part = lower(text.substr(0, plus));
    // Catches a leading '+', a doubled "++" and a trailing '+', so '+' itself can never be the
    // key.
    if (part.empty()) return std::unexpected("empty part in accelerator");
    if (plus == std::string_view::npos) {
      accelerator.key = keysym_of(part);
      if (accelerator.key.empty()) return std::unexpected("unknown key: " + std::string(text));
      return accelerator;
    }
    if (!add_modifier(accelerator, part)) {
      return std::unexpected("not a modifier, or repeated: " + std::string(text.substr(0, plus)));
    }
    text.remove_prefix(plus + 1);
  }
}

// Modifiers are emitted in a fixed order, Control, Alt, Shift, Super, whatever order the text gave
// them in.
std::string gtk_accelerator_text(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.control) out += "<Control>";
  if (accelerator.alt) out += "<Alt>";
  if (accelerator.shift) out += "<Shift>";
  if (accelerator.super) out += "<Super>";
  return out + accelerator.key;
}

}  // namespace quorvane::platform
