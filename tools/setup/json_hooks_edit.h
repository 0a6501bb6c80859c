#pragma once

// Adds and removes our hooks in a JSON settings file ({"hooks": {EVENT:
// [GROUP, ...]}}) by splicing the original text: the user's bytes, member
// order and layout stay exactly as they were.
//
// Insertion and removal are inverse. Our handler group goes after the last
// group of an event's array (", " or the array's own line break and indent
// before it), a missing event member after the last member of "hooks", a
// missing "hooks" member after the last member of the top object. Removing an
// entry cuts it together with the separator before it. Two cases need a mark
// in the text, since nothing is remembered outside the file: inserting into a
// container the user left empty ([] or {}) puts one space after our entry,
// while a container we created ends right after it ("]" or a line break).
// So when the last of our entries leaves a container empty, a following space
// means "the user's, keep it (and drop the space)", anything else means "ours,
// remove its member". The top object follows the same rule: "hooks" added to
// a user's empty object is followed by one space, so a file that holds
// nothing but what install wrote where there was no file is told apart from
// a user's empty object (see holds_only_our_json_hooks).

#include <string>
#include <string_view>
#include <vector>

#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

// The text with every one of our hooks for the agent removed. Refused when
// the text is not a JSON object (duplicate members included).
Outcome<std::string> remove_json_hooks(std::string_view text, const AgentWiring& wiring);

// The text with our hooks replaced by one group per served event with
// `values`. A blank text becomes the complete configuration. Refused when the
// text is not a JSON object, or "hooks" or a served event's member has
// another type than the file format allows.
Outcome<std::string> install_json_hooks(std::string_view text, const AgentWiring& wiring,
                                        const WiringValues& values);

// Whether the text is what install writes where there was no file (or a
// blank one), with nothing of the user's in it: removing our hooks leaves the
// bare "{\n}\n" of that layout, and no mark says the object was the user's.
// uninstall then removes the file rather than leave an empty object behind.
bool holds_only_our_json_hooks(std::string_view text, const AgentWiring& wiring);

// The argument vector (program first) of each handler in the file for the
// event named `event`, every handler whatever it starts. For doctor.
struct JsonHandler {
  std::string event;
  std::vector<std::string> arguments;
};
Outcome<std::vector<JsonHandler>> read_json_handlers(std::string_view text);

}  // namespace hook::setup
