#pragma once
// What the casino says and plays for each notice of the server.

#include "net/Protocol.h"

#include <string>

namespace qbk {

class Context;

namespace online {

struct NoticeSound {
    std::string name; // empty: no sound
    float pitch = 1.0f;
};

// The sound of a notice; friends are told apart by pitch.
NoticeSound noticeSound(Context& ctx, const net::Notice& notice);
// "<game>.name" in the current language.
std::string gameDisplayName(Context& ctx, const std::string& game);

} // namespace online

// Plays the notice's sound and speaks its text.
void announceNotice(Context& ctx, const net::Notice& notice);

} // namespace qbk
