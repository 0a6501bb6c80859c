/*
 * Edits config.toml as bytes and proves each edit on parsed data. For a change, edit() parses the
 * text, scans it into sections, lets groups_of join these into groups, collects byte ranges to
 * cut, replace or insert, and has apply splice them. Separately, intended_data makes the same
 * change on the parsed tables, and the two results must be equal or the edit is refused. Both
 * routes must therefore follow one placement rule: changing where a group goes in one needs the
 * same change in the other. The two readers at the end use parsed data alone.
 */
#include "setup/codex_toml_edit.h"

#include <algorithm>
#include <map>
#include <optional>

#include "setup/toml_sections.h"
#include "setup/toml_text.h"

namespace hook::setup {
namespace {

// The key under [hooks] where codex keeps trust, not hooks.
constexpr std::string_view kTrustKey = "state";

bool is_our_handler(const toml::table& handler, const AgentWiring& wiring) {
  const auto* command = handler.get_as<std::string>("command");
  // A handler is recognised by the words of its command alone; one without a string command is
  // never ours.
  return command != nullptr && is_our_command(shell_split(command->get()), agent_name(wiring));
}

// ---- The data, as toml++ reads it: what the edited text must hold.

// A group whose handlers are all ours (at least one).
bool is_our_group(const toml::node& group, const AgentWiring& wiring) {
  const toml::table* table = group.as_table();
  const toml::array* handlers = table != nullptr ? table->get_as<toml::array>("hooks") : nullptr;
  // all_of is true for an empty range, so without this test a user's group with no handlers would
  // count as ours and be removed.
  if (handlers == nullptr || handlers->empty()) return false;
  return std::all_of(handlers->begin(), handlers->end(), [&](const toml::node& handler) {
    return handler.is_table() && is_our_handler(*handler.as_table(), wiring);
  });
}

// The event arrays of [hooks], by event.
std::vector<std::pair<std::string, toml::array*>> event_arrays(toml::table& root) {
  // The returned pointers reach into `root`, so callers may change the arrays but must not erase
  // the events themselves while using them.
  std::vector<std::pair<std::string, toml::array*>> arrays;
  toml::table* hooks = root.get_as<toml::table>("hooks");
  if (hooks == nullptr) return arrays;
  for (auto&& [key, node] : *hooks) {
    if (key.str() != kTrustKey && node.is_array())
      arrays.emplace_back(std::string(key.str()), node.as_array());
  }
  return arrays;
}

// Removes every handler of ours; a group left without handlers goes.
void remove_our_handlers(toml::table& root, const AgentWiring& wiring) {
  for (auto& [event, groups] : event_arrays(root)) {
    // Counting down keeps the indexes still to be visited valid after an erase: with ours at 0 and
    // 2 and a user's group at 1, group 2 goes first and 0 is still 0. The test reads g before the
    // decrement, so an empty array runs no pass.
    for (std::size_t g = groups->size(); g-- > 0;) {
      if (is_our_group((*groups)[g], wiring)) {
        groups->erase(groups->cbegin() + static_cast<std::ptrdiff_t>(g));
        continue;
      }
      toml::table* group = (*groups)[g].as_table();
      toml::array* handlers = group != nullptr ? group->get_as<toml::array>("hooks") : nullptr;
      if (handlers == nullptr) continue;
      // A group made up of ours alone is already gone here, so this loop always leaves a user's
      // handler behind and cannot empty a group.
      for (std::size_t h = handlers->size(); h-- > 0;) {
        const toml::table* handler = (*handlers)[h].as_table();
        if (handler != nullptr && is_our_handler(*handler, wiring))
          handlers->erase(handlers->cbegin() + static_cast<std::ptrdiff_t>(h));
      }
    }
  }
}

// Empty event arrays and an empty [hooks] say nothing to codex, and whether
// they remain after our tables are cut depends on how the user wrote them.
void drop_empty_hooks(toml::table& root) {
  toml::table* hooks = root.get_as<toml::table>("hooks");
  if (hooks == nullptr) return;
  // erase returns the iterator after the removed entry, so the loop advances in exactly one of the
  // two ways.
  for (auto it = hooks->begin(); it != hooks->end();) {
    const toml::array* array = it->second.as_array();
    it = array != nullptr && array->empty() ? hooks->erase(it) : std::next(it);
  }
  if (hooks->empty()) root.erase("hooks");
}

// The index of each served event's first group of ours.
std::map<std::string, std::size_t> our_places(toml::table& root, const AgentWiring& wiring) {
  std::map<std::string, std::size_t> places;
  for (auto& [event, groups] : event_arrays(root)) {
    for (std::size_t g = 0; g < groups->size(); ++g) {
      if (is_our_group((*groups)[g], wiring)) {
        // The index counts the user's groups too, since it is a position in the whole array; later
        // groups of ours do not matter, as only the first keeps its place.
        places.emplace(event, g);
        break;
      }
    }
  }
  return places;
}

// What the text must hold after the edit: the data without our handlers,
// plus (install) our group for each served event, at its place or at the end.
Outcome<toml::table> intended_data(const toml::table& original, const AgentWiring& wiring,
                                   const WiringValues* values) {
  toml::table data = original;
  // The places must be taken before the removal, which erases the groups they are found by.
  const std::map<std::string, std::size_t> places = our_places(data, wiring);
  remove_our_handlers(data, wiring);
  if (values != nullptr) {
    if (!data.contains("hooks")) data.insert("hooks", toml::table());
    toml::table& hooks = *data.get_as<toml::table>("hooks");
    for (const std::string_view event : served_events(wiring)) {
      // The group is parsed from the same text that edit() inserts, so both routes take its
      // content from one source.
      auto ours = parse_toml_text(codex_toml_group(wiring, *values, event));
      if (!ours) return refuse("our own group for " + std::string(event) + " is not TOML: " + ours.why());
      const toml::table* hooks_written = ours->get_as<toml::table>("hooks");
      const toml::array* list =
          hooks_written != nullptr ? hooks_written->get_as<toml::array>(event) : nullptr;
      const toml::table* written = list != nullptr && !list->empty() ? list->get(0)->as_table() : nullptr;
      if (written == nullptr) return refuse("our own group for " + std::string(event) + " is not a table");
      toml::table group = *written;
      if (!hooks.contains(event)) hooks.insert(event, toml::array());
      // The two dereferences rely on edit() having parsed the edited text first: where `hooks` or
      // the event is a value of another type, our added tables make that parse fail.
      toml::array& groups = *hooks.get_as<toml::array>(event);
      const auto place = places.find(std::string(event));
      // Only user groups stand before our first one, so its index still holds after the removal.
      // From [user, ours, later, ours] the place is 1 and the removal leaves [user, later], which
      // gives [user, new, later].
      const std::size_t at = place == places.end() ? groups.size() : std::min(place->second, groups.size());
      groups.insert(groups.cbegin() + static_cast<std::ptrdiff_t>(at), std::move(group));
    }
  }
  drop_empty_hooks(data);
  return data;
}

// ---- The text: which sections are our tables.

struct Group {
  std::string event;
  std::size_t header = 0;             // section index of [[hooks.EVENT]]
  std::vector<std::size_t> handlers;  // section indexes of its [[hooks.EVENT.hooks]]
  bool other_tables = false;          // any other table inside it: not ours to edit
};

// In TOML a [[hooks.EVENT.hooks]] table belongs to the latest [[hooks.EVENT]], even with other
// tables in between, so each event's last group is remembered. Sections [[hooks.Stop]],
// [hooks.state."k"], [[hooks.Stop.hooks]] give one Stop group with header 0 and handlers {2}.
std::vector<Group> groups_of(const std::vector<TomlSection>& sections) {
  std::vector<Group> groups;
  std::map<std::string, std::size_t> current;  // each event's last group so far
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const TomlSection& section = sections[i];
    if (section.path.size() < 2 || section.path[0] != "hooks" || section.path[1] == kTrustKey) continue;
    const std::string& event = section.path[1];
    if (section.path.size() == 2) {
      if (!section.array) continue;
      // The size before push_back is the index of the group about to be added. An index stays
      // valid when the vector grows, which a pointer would not.
      current[event] = groups.size();
      groups.push_back({event, i, {}, false});
      continue;
    }
    const auto group = current.find(event);
    if (group == current.end()) continue;
    if (section.array && section.path.size() == 3 && section.path[2] == "hooks") {
      groups[group->second].handlers.push_back(i);
    } else {
      // For example [hooks.Stop.hooks.env], whose path has four parts. Cutting only the handler
      // would leave such a table without its parent, so edit() skips the whole group.
      groups[group->second].other_tables = true;
    }
  }
  return groups;
}

bool section_is_our_handler(std::string_view text, const TomlSection& section, const AgentWiring& wiring) {
  // The body is parsed without its header, so its keys land at the root, where is_our_handler
  // looks for them.
  const auto body = parse_toml_text(text.substr(section.body, section.end - section.body));
  return body && is_our_handler(body.value(), wiring);
}

// Replaces the bytes from begin up to, not including, end. Equal offsets with text make a pure
// insertion.
struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;           // empty: a cut
  bool starts_group = false;  // cuts a group's header line
  bool took_blank_line = false;
};

std::string line_break(std::string_view text) {
  // A single CRLF anywhere makes all inserted lines use CRLF.
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::string with_line_break(std::string text, const std::string& nl) {
  if (nl == "\n") return text;
  std::string out;
  for (const char c : text) out += c == '\n' ? nl : std::string(1, c);
  return out;
}

// The start of the line before the one that starts at `at`, if that line is
// blank.
std::optional<std::size_t> blank_line_before(std::string_view text, std::size_t at) {
  // There is no line before offset 0, and an offset not preceded by a line break does not start a
  // line.
  if (at == 0 || text[at - 1] != '\n') return std::nullopt;
  std::size_t start = at - 1;
  while (start > 0 && text[start - 1] != '\n') --start;
  for (std::size_t i = start; i < at - 1; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return std::nullopt;
  }
  return start;
}

// The cut stops at own_end, although the handler was recognised from the body up to `end`; what
// lies between the two stays in the file.
Edit cut_section(const TomlSection& section) { return {section.begin, section.own_end, {}, false, false}; }

// A group's header cut with the blank line install put before it.
Edit cut_group_header(std::string_view text, const TomlSection& section) {
  Edit edit = cut_section(section);
  edit.starts_group = true;
  if (const auto blank = blank_line_before(text, section.begin)) {
    edit.begin = *blank;
    edit.took_blank_line = true;
  }
  return edit;
}

// Our groups that end the file were put there after the last line's own line
// break, when the file had none: that line break goes with them.
void give_back_final_line_break(std::string_view text, std::vector<Edit>& edits) {
  // Expects sorted edits, since the last one must be the one that reaches the end of the text. Any
  // replacement or insertion there means ours remain, and nothing is given back.
  if (edits.empty() || !edits.back().text.empty() || edits.back().end != text.size()) return;
  std::size_t first = edits.size() - 1;
  while (first > 0 && edits[first - 1].text.empty() && edits[first - 1].end == edits[first].begin) --first;
  Edit& run = edits[first];
  // In a file ending in "timeout = 3", install's line break only ended that line and made no blank
  // one, so took_blank_line is false and the break is removed. After "timeout = 3\n" the same
  // break made a blank line, which cut_group_header has already taken.
  if (!run.starts_group || run.took_blank_line || run.begin == 0 || text[run.begin - 1] != '\n') return;
  if (blank_line_before(text, run.begin)) return;
  run.begin -= run.begin >= 2 && text[run.begin - 2] == '\r' ? 2 : 1;
}

std::string apply(std::string_view text, std::vector<Edit> edits) {
  // Edits arrive out of file order, because a group's handlers are collected before its header. At
  // equal starts the shorter range comes first, so an insertion at 10 precedes a cut of 10 to 20.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  give_back_final_line_break(text, edits);
  std::string out;
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    if (edit.begin > copied) out.append(text.substr(copied, edit.begin - copied));
    out += edit.text;
    // Taking the maximum keeps `copied` from moving back when ranges overlap, which would copy cut
    // bytes into the result again.
    copied = std::max(copied, edit.end);
  }
  out.append(text.substr(copied));
  return out;
}

// Null `values` means removal: nothing is replaced or added. The text is returned only if it
// passes the comparison at the end.
Outcome<std::string> edit(std::string_view text, const AgentWiring& wiring, const WiringValues* values) {
  auto original = parse_toml_text(text);
  if (!original) return refuse(original.why());
  const auto scanned = scan_toml_sections(text);
  if (!scanned) return refuse("hook-adapter-setup cannot read its tables: " + scanned.why());
  const std::vector<TomlSection>* sections = &scanned.value();
  const std::string nl = line_break(text);
  const std::vector<std::string_view> served = served_events(wiring);

  std::vector<Edit> edits;
  std::vector<std::string> placed;  // events whose group of ours was replaced where it stood
  std::optional<std::size_t> after_hooks;
  // Marks the sections that disappear, so that new groups are not anchored to one of them.
  std::vector<bool> cut(sections->size(), false);
  for (const Group& group : groups_of(*sections)) {
    std::vector<std::size_t> ours;
    for (const std::size_t h : group.handlers) {
      if (section_is_our_handler(text, (*sections)[h], wiring)) ours.push_back(h);
    }
    // A group with handlers of ours and other tables is left as it is; intended_data still drops
    // those handlers, so the final comparison refuses the file.
    if (ours.empty() || group.other_tables) continue;
    for (const std::size_t h : ours) {
      edits.push_back(cut_section((*sections)[h]));
      cut[h] = true;
    }
    if (ours.size() < group.handlers.size()) continue;  // a user's group: only our handlers go
    const TomlSection& header = (*sections)[group.header];
    const bool served_event = std::find(served.begin(), served.end(), group.event) != served.end();
    if (values != nullptr && served_event &&
        std::find(placed.begin(), placed.end(), group.event) == placed.end()) {
      placed.push_back(group.event);
      // The new text holds header and handler together and replaces the header alone, the old
      // handler being cut separately. A trust table between the two thus survives, now after the
      // whole group.
      edits.push_back({header.begin, header.own_end,
                       with_line_break(codex_toml_group(wiring, *values, group.event), nl), false, false});
      continue;
    }
    // Reached on removal, for events no longer served, and for second and later groups of ours for
    // one event.
    edits.push_back(cut_group_header(text, header));
    cut[group.header] = true;
  }
  if (values != nullptr) {
    for (std::size_t i = 0; i < sections->size(); ++i) {
      const TomlSection& section = (*sections)[i];
      // Trust tables and the user's hooks count as anchors too, so new groups follow the last
      // remaining section under `hooks` and come before an unrelated table such as [features].
      if (!cut[i] && !section.path.empty() && section.path[0] == "hooks") after_hooks = section.own_end;
    }
    std::string added;
    for (const std::string_view event : served) {
      if (std::find(placed.begin(), placed.end(), event) != placed.end()) continue;
      // The leading line break becomes the blank line that cut_group_header later removes, or ends
      // the last line of a file that had no final break.
      added += nl + with_line_break(codex_toml_group(wiring, *values, event), nl);
    }
    if (!added.empty()) {
      const std::size_t at = after_hooks.value_or(text.size());
      edits.push_back({at, at, added, false, false});
    }
  }
  std::string edited = apply(text, std::move(edits));

  // The proof: the edited text holds exactly the intended data.
  auto result = parse_toml_text(edited);
  if (!result) return refuse("our [[hooks.EVENT]] tables would not fit into it: " + result.why());
  auto intended = intended_data(original.value(), wiring, values);
  if (!intended) return refuse(intended.why());
  toml::table got = std::move(result.value());
  // Only this parsed copy loses its empty arrays; the returned text keeps those the user wrote.
  drop_empty_hooks(got);
  if (!(got == intended.value())) {
    return refuse(
        "some of its hooks are not written as separate [[hooks.EVENT]] and [[hooks.EVENT.hooks]] tables (an "
        "inline array, or another table inside a hook-adapter group), so hook-adapter-setup cannot edit "
        "them in place; write them as such tables, or edit the file by hand");
  }
  return edited;
}

}  // namespace

Outcome<std::string> install_codex_toml_hooks(std::string_view text, const AgentWiring& wiring,
                                              const WiringValues& values) {
  return edit(text, wiring, &values);
}

Outcome<std::string> remove_codex_toml_hooks(std::string_view text, const AgentWiring& wiring) {
  return edit(text, wiring, nullptr);
}

Outcome<std::vector<JsonHandler>> read_codex_toml_handlers(std::string_view text) {
  auto parsed = parse_toml_text(text);
  if (!parsed) return refuse(parsed.why());
  std::vector<JsonHandler> handlers;
  // toml++ keeps table keys sorted, so events come in key order, while groups and handlers keep
  // their order in the file.
  for (auto& [event, groups] : event_arrays(parsed.value())) {
    for (const toml::node& group : *groups) {
      const toml::array* list = group.is_table() ? group.as_table()->get_as<toml::array>("hooks") : nullptr;
      if (list == nullptr) continue;
      for (const toml::node& handler : *list) {
        const auto* command =
            handler.is_table() ? handler.as_table()->get_as<std::string>("command") : nullptr;
        // A handler without a usable command is still listed, with no words, so the handlers after
        // it keep their positions.
        handlers.push_back(
            {event, command != nullptr ? shell_split(command->get()) : std::vector<std::string>()});
      }
    }
  }
  return handlers;
}

Outcome<CodexTomlHooks> codex_toml_hook_kinds(std::string_view text, const AgentWiring& wiring) {
  auto parsed = parse_toml_text(text);
  if (!parsed) return refuse(parsed.why());
  CodexTomlHooks kinds;
  for (auto& [event, groups] : event_arrays(parsed.value())) {
    for (const toml::node& group : *groups) {
      const toml::array* list = group.is_table() ? group.as_table()->get_as<toml::array>("hooks") : nullptr;
      const bool all_ours = is_our_group(group, wiring);
      // This comes before the null check so that a bare [[hooks.Stop]] counts as another's. A
      // group mixing our handler with a user's sets both flags.
      kinds.others = kinds.others || !all_ours;
      if (list == nullptr) continue;
      for (const toml::node& handler : *list) {
        const bool ours = handler.is_table() && is_our_handler(*handler.as_table(), wiring);
        kinds.ours = kinds.ours || ours;
      }
    }
  }
  return kinds;
}

}  // namespace hook::setup
