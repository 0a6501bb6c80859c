#include "setup/json_hooks_edit.h"

#include <algorithm>
#include <optional>
#include <span>

#include "json/reader.h"
#include "json/writer.h"

namespace hook::setup {
namespace {

// One value of an already validated text, with where it lies.
struct Node {
  char kind = 'v';                     // '{' object, '[' array, '"' string, 'v' other
  std::size_t begin = 0;               // first byte of the value
  std::size_t end = 0;                 // one past its last byte
  std::vector<Node> items;             // elements, or member values
  std::vector<std::size_t> key_begin;  // objects: where each member's key starts
  std::vector<std::string> keys;       // objects: the decoded keys
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The decoded value of a JSON string literal (quotes included).
std::string decode_string(std::string_view literal) {
  std::string copy(literal);
  const auto document = json::parse(std::span<char>(copy.data(), copy.size()));
  if (!document || !document->root().is_string()) return {};
  return std::string(document->root().as_string());
}

// Records the spans of a text our reader has already accepted, so it trusts
// the structure and only finds where each value begins and ends.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  Node value() {
    skip_blanks();
    Node node;
    node.begin = pos_;
    const char c = pos_ < text_.size() ? text_[pos_] : '\0';
    if (c == '{' || c == '[') {
      node.kind = c;
      ++pos_;
      const char close = c == '{' ? '}' : ']';
      while (true) {
        skip_blanks();
        if (pos_ >= text_.size() || text_[pos_] == close) break;
        if (text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (c == '{') {
          node.key_begin.push_back(pos_);
          const std::size_t key_end = string_end(pos_);
          node.keys.push_back(decode_string(text_.substr(pos_, key_end - pos_)));
          pos_ = key_end;
          skip_blanks();
          ++pos_;  // ':'
        }
        node.items.push_back(value());
      }
      ++pos_;
    } else if (c == '"') {
      node.kind = '"';
      pos_ = string_end(pos_);
    } else {
      while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != ']' &&
             text_[pos_] != '}') {
        ++pos_;
      }
    }
    node.end = pos_;
    return node;
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  // One past the closing quote of the string that starts at `at`.
  std::size_t string_end(std::size_t at) const {
    std::size_t i = at + 1;
    while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    return i + 1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

Outcome<Node> scan_object(std::string_view text) {
  std::string copy(text);
  json::ParseOptions options;
  options.refuse_duplicate_members = true;
  const auto document = json::parse(std::span<char>(copy.data(), copy.size()), options);
  if (!document && document.error() == json::ParseError::TooDeep) {
    return refuse("its arrays and objects nest too deep: more than " +
                  std::to_string(options.depth_budget - 1) + " levels, the most hook-adapter-setup edits");
  }
  if (!document) {
    const std::string where =
        document.detail().empty() ? json::message(document.error()) : document.detail().text();
    return refuse("it is not valid JSON (" + where + ")");
  }
  if (!document->root().is_object()) return refuse("its top level is not a JSON object");
  return Scanner(text).value();
}

int member_index(const Node& object, std::string_view key) {
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

const Node* member(const Node& object, std::string_view key) {
  const int i = member_index(object, key);
  return i < 0 ? nullptr : &object.items[static_cast<std::size_t>(i)];
}

std::string string_of(std::string_view text, const Node& node) {
  return decode_string(text.substr(node.begin, node.end - node.begin));
}

// The program and its arguments as the agent starts a handler: "command"
// with "args" in exec form, else "command" split as its shell would.
std::vector<std::string> handler_arguments(std::string_view text, const Node& handler) {
  if (handler.kind != '{') return {};
  const Node* command = member(handler, "command");
  if (command == nullptr || command->kind != '"') return {};
  const Node* args = member(handler, "args");
  if (args == nullptr) return shell_split(string_of(text, *command));
  std::vector<std::string> arguments = {string_of(text, *command)};
  if (args->kind != '[') return {};
  for (const Node& arg : args->items) arguments.push_back(arg.kind == '"' ? string_of(text, arg) : "");
  return arguments;
}

bool is_ours(std::string_view text, const Node& handler, const AgentWiring& wiring) {
  return is_our_command(handler_arguments(text, handler), agent_name(wiring));
}

// A group's "hooks" array, if it has one.
const Node* handlers_of(const Node& group) {
  if (group.kind != '{') return nullptr;
  const Node* handlers = member(group, "hooks");
  return handlers != nullptr && handlers->kind == '[' ? handlers : nullptr;
}

std::string cut(std::string_view text, std::size_t from, std::size_t to) {
  std::string out(text.substr(0, from));
  out.append(text.substr(to));
  return out;
}

std::string insert_at(std::string_view text, std::size_t at, std::string_view piece) {
  std::string out(text.substr(0, at));
  out.append(piece);
  out.append(text.substr(at));
  return out;
}

std::size_t entry_start(const Node& container, std::size_t i) {
  return container.kind == '{' ? container.key_begin[i] : container.items[i].begin;
}

// Removes entry `i` of a container that has others: with the separator
// before it, or, the first one, with the separator after it.
std::string cut_entry(std::string_view text, const Node& container, std::size_t i) {
  if (i > 0) return cut(text, container.items[i - 1].end, container.items[i].end);
  return cut(text, entry_start(container, 0), entry_start(container, 1));
}

std::string line_break(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// The spaces and tabs that start the line holding `at`.
std::string line_indent(std::string_view text, std::size_t at) {
  const std::size_t line = text.rfind('\n', at);
  std::size_t start = line == std::string_view::npos ? 0 : line + 1;
  std::size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(start, end - start));
}

// One level of the file's indentation: that of the top object's first member
// when it stands on a line of its own, else two spaces.
std::string indent_unit(std::string_view text, const Node& root) {
  if (!root.items.empty()) {
    const std::string_view before = text.substr(root.begin, root.key_begin[0] - root.begin);
    std::string indent = line_indent(text, root.key_begin[0]);
    if (before.find('\n') != std::string_view::npos && !indent.empty()) return indent;
  }
  return "  ";
}

// What goes between the last entry of a non-empty container and a new one
// after the comma: the break and indent before the last entry when it starts
// a line, else the blanks before it (one space when there are none).
std::string separator_like_last(std::string_view text, const Node& container) {
  const std::size_t last = entry_start(container, container.items.size() - 1);
  std::size_t from = last;
  while (from > container.begin + 1 && is_blank(text[from - 1])) --from;
  std::string_view blanks = text.substr(from, last - from);
  const std::size_t newline = blanks.rfind('\n');
  if (newline != std::string_view::npos) {
    const std::size_t at = newline > 0 && blanks[newline - 1] == '\r' ? newline - 1 : newline;
    return std::string(blanks.substr(at));
  }
  return blanks.empty() ? " " : std::string(blanks);
}

std::string indent_after_break(const std::string& separator) {
  const std::size_t newline = separator.rfind('\n');
  return newline == std::string::npos ? std::string() : separator.substr(newline + 1);
}

// Removes the last of our entries found; nullopt when there is none left.
std::optional<std::string> remove_one(std::string_view text, const Node& root, const AgentWiring& wiring) {
  const int h = member_index(root, "hooks");
  if (h < 0 || root.items[static_cast<std::size_t>(h)].kind != '{') return std::nullopt;
  const Node& hooks = root.items[static_cast<std::size_t>(h)];
  for (std::size_t e = hooks.items.size(); e-- > 0;) {
    const Node& groups = hooks.items[e];
    if (groups.kind != '[') continue;
    for (std::size_t g = groups.items.size(); g-- > 0;) {
      const Node& group = groups.items[g];
      const Node* handlers = handlers_of(group);
      if (handlers == nullptr || handlers->items.empty()) continue;
      std::size_t ours = 0;
      std::size_t last_ours = 0;
      for (std::size_t k = 0; k < handlers->items.size(); ++k) {
        if (is_ours(text, handlers->items[k], wiring)) {
          ++ours;
          last_ours = k;
        }
      }
      if (ours == 0) continue;
      // A user's group that also runs other commands loses only our handler.
      if (ours < handlers->items.size()) return cut_entry(text, *handlers, last_ours);
      if (groups.items.size() > 1) return cut_entry(text, groups, g);
      // The last group of the event: the mark after it tells whose array it is.
      const char after_group = text[group.end];
      if (after_group == ' ') return cut(text, group.begin, group.end + 1);
      if (after_group != ']') return cut(text, group.begin, group.end);
      if (hooks.items.size() > 1) return cut_entry(text, hooks, e);
      // The last event of "hooks": the same question one level up.
      if (text[groups.end] == ' ') return cut(text, hooks.begin + 1, groups.end + 1);
      if (root.items.size() > 1) return cut_entry(text, root, static_cast<std::size_t>(h));
      return cut(text, root.begin + 1, text[hooks.end] == ' ' ? hooks.end + 1 : hooks.end);
    }
  }
  return std::nullopt;
}

std::string remove_all(std::string text, const AgentWiring& wiring) {
  while (true) {
    const auto next = remove_one(text, Scanner(text).value(), wiring);
    if (!next) return text;
    text = *next;
  }
}

std::string comma_then(const std::string& rest) {
  std::string piece(1, ',');
  piece += rest;
  return piece;
}

// Adds one group for `event`, creating the event's member and "hooks" when
// missing.
Outcome<std::string> insert_one(std::string_view text, std::string_view event, const std::string& group) {
  const Node root = Scanner(text).value();
  const std::string nl = line_break(text);
  const std::string unit = indent_unit(text, root);
  std::string quoted_event;
  json::append_string(quoted_event, event);
  const std::string event_member = quoted_event + ": [" + group + "]";

  const int h = member_index(root, "hooks");
  if (h < 0) {
    if (root.items.empty()) {
      const std::string member = "\"hooks\": {" + nl + unit + unit + event_member + nl + unit + "}";
      return insert_at(text, root.begin + 1, nl + unit + member + " ");
    }
    const std::string separator = separator_like_last(text, root);
    const std::string indent = indent_after_break(separator);
    const std::string member = "\"hooks\": {" + nl + indent + unit + event_member + nl + indent + "}";
    return insert_at(text, root.items.back().end, comma_then(separator + member));
  }
  const Node& hooks = root.items[static_cast<std::size_t>(h)];
  if (hooks.kind != '{') return refuse("its \"hooks\" member is not an object");
  const int e = member_index(hooks, event);
  if (e < 0) {
    if (hooks.items.empty()) {
      const std::string indent = line_indent(text, root.key_begin[static_cast<std::size_t>(h)]) + unit;
      return insert_at(text, hooks.begin + 1, nl + indent + event_member + " ");
    }
    return insert_at(text, hooks.items.back().end,
                     comma_then(separator_like_last(text, hooks) + event_member));
  }
  const Node& groups = hooks.items[static_cast<std::size_t>(e)];
  if (groups.kind != '[')
    return refuse("its \"hooks\" member \"" + std::string(event) + "\" is not an array");
  if (groups.items.empty()) return insert_at(text, groups.begin + 1, group + " ");
  return insert_at(text, groups.items.back().end, comma_then(separator_like_last(text, groups) + group));
}

// codex keys its trust by a hook's position (event, group, handler): a group
// of ours keeps its place across installs, so that installing the same values
// again keeps its trust. The first group of an event that holds only our
// handlers is held by a mark while the others go, then takes the new group.
std::string keep_mark(std::string_view event) {
  std::string mark;
  json::append_string(mark, "\x01hook-adapter-setup keeps this place: " + std::string(event));
  return mark;
}

// The first group of `event` whose handlers are all ours, if any.
const Node* our_group(std::string_view text, const Node& root, std::string_view event,
                      const AgentWiring& wiring) {
  const Node* hooks = member(root, "hooks");
  const Node* groups = hooks != nullptr && hooks->kind == '{' ? member(*hooks, event) : nullptr;
  if (groups == nullptr || groups->kind != '[') return nullptr;
  for (const Node& group : groups->items) {
    const Node* handlers = handlers_of(group);
    if (handlers == nullptr || handlers->items.empty()) continue;
    const bool all_ours = std::all_of(handlers->items.begin(), handlers->items.end(),
                                      [&](const Node& handler) { return is_ours(text, handler, wiring); });
    if (all_ours) return &group;
  }
  return nullptr;
}

// Marks the place of each served event's first group of ours; the events
// whose place is marked.
std::vector<std::string_view> mark_our_places(std::string& text, const AgentWiring& wiring) {
  std::vector<std::string_view> marked;
  for (const std::string_view event : served_events(wiring)) {
    if (text.find(keep_mark(event)) != std::string::npos) continue;  // a user's text: never ours to use
    const Node root = Scanner(text).value();
    const Node* group = our_group(text, root, event, wiring);
    if (group == nullptr) continue;
    const std::size_t begin = group->begin;
    text = cut(text, begin, group->end);
    text = insert_at(text, begin, keep_mark(event));
    marked.push_back(event);
  }
  return marked;
}

bool is_blank_text(std::string_view text) {
  for (const char c : text) {
    if (!is_blank(c)) return false;
  }
  return true;
}

}  // namespace

Outcome<std::string> remove_json_hooks(std::string_view text, const AgentWiring& wiring) {
  if (is_blank_text(text)) return std::string(text);
  const auto root = scan_object(text);
  if (!root) return refuse(root.why());
  return remove_all(std::string(text), wiring);
}

Outcome<std::string> install_json_hooks(std::string_view text, const AgentWiring& wiring,
                                        const WiringValues& values) {
  if (is_blank_text(text)) return render_configuration(wiring, values);
  const auto root = scan_object(text);
  if (!root) return refuse(root.why());
  std::string edited(text);
  const std::vector<std::string_view> marked = mark_our_places(edited, wiring);
  edited = remove_all(std::move(edited), wiring);
  for (const std::string_view event : served_events(wiring)) {
    const std::string group = json_hook_group(wiring, values, event);
    if (std::find(marked.begin(), marked.end(), event) != marked.end()) {
      const std::size_t at = edited.find(keep_mark(event));
      if (at != std::string::npos) {
        edited.replace(at, keep_mark(event).size(), group);
        continue;
      }
    }
    auto next = insert_one(edited, event, group);
    if (!next) return refuse(next.why());
    edited = std::move(next.value());
  }
  return edited;
}

bool holds_only_our_json_hooks(std::string_view text, const AgentWiring& wiring) {
  constexpr std::string_view kBareObject = "{\n}\n";
  constexpr std::string_view kUsersEmptyObjectMark = " \n}\n";
  if (text.ends_with(kUsersEmptyObjectMark)) return false;
  const auto removed = remove_json_hooks(text, wiring);
  return removed && removed.value() == kBareObject && text != kBareObject;
}

Outcome<std::vector<JsonHandler>> read_json_handlers(std::string_view text) {
  std::vector<JsonHandler> found;
  if (is_blank_text(text)) return found;
  const auto root = scan_object(text);
  if (!root) return refuse(root.why());
  const Node* hooks = member(root.value(), "hooks");
  if (hooks == nullptr) return found;
  if (hooks->kind != '{') return refuse("its \"hooks\" member is not an object");
  for (std::size_t e = 0; e < hooks->items.size(); ++e) {
    for (const Node& group : hooks->items[e].items) {
      const Node* handlers = handlers_of(group);
      if (handlers == nullptr) continue;
      for (const Node& handler : handlers->items) {
        found.push_back({hooks->keys[e], handler_arguments(text, handler)});
      }
    }
  }
  return found;
}

}  // namespace hook::setup
