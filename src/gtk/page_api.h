#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_record.h"

namespace hollin {

// The script injected into the app's page at document start, before the
// page's own scripts: it defines window.__HOLLIN__, the page's way to the
// native side. version is the answer of app.getVersion(); update_site is the
// origin the page reads the published version from (updateSite), empty for
// none.
std::string page_api_script(std::string_view version, std::string_view update_site = {});

// The page's answer to a file or folder picker: the chosen names (an array
// when several may be chosen, else the first name or null). The page and
// every command take paths as UTF-8 text, so a name that is not valid UTF-8
// is refused with a text: handed on, it would name a different file.
Result<Json> picked_names_reply(const std::vector<std::string>& names, bool multiple);

// The replies the page asks for as text (its refresh), remembered per call so
// that a reply the page already holds goes back as a short note instead of
// the whole text again: an idle window then moves a few bytes per refresh
// rather than every list. Tags are unique for the life of the object, so a
// tag names exactly one text. Not thread-safe: the window uses it on its
// main thread only.
class ReplyTexts {
  public:
    // The answer to a call, given the command's envelope ({"ok": reply} or
    // {"err": text}). key names the call (command and argument text); have is
    // the tag of the reply the page holds for it, empty for none.
    //   "same <tag>"          the reply is the text the page holds as have
    //   "ok <tag>\n<reply>"   any other reply, as JSON text, with its tag
    //   the envelope itself  an error, or an envelope of another form
    std::string answer(const std::string& key, std::string_view have, const std::string& envelope);

  private:
    struct Entry {
        std::string tag;
        std::string text;
        std::uint64_t used = 0;
    };
    void forget_oldest();

    std::map<std::string, Entry> entries_;
    std::uint64_t next_tag_ = 0;
    std::uint64_t clock_ = 0;
};

// Name of the script message handler the injected script posts to.
inline constexpr const char* kIpcHandler = "ipc";

}  // namespace hollin
