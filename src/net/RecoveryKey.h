#pragma once
// The recovery key the server hands out at registration: its written and
// spoken forms, and the document that keeps it. Positions count characters
// (UTF-8 code points), so a key with accented letters is grouped as it reads;
// a byte that is not valid UTF-8 counts as one character and is kept as is.

#include <string>
#include <string_view>

namespace qbk {
class Lang;
}

namespace qbk::net {

// Groups of four joined by "-": "ABCDEFGHIJ" -> "ABCD-EFGH-IJ".
std::string recoveryWrittenForm(std::string_view key);
// Characters joined by " ", with ", " after every fourth, for a screen reader
// to spell: "ABCDEFGH" -> "A B C D, E F G H".
std::string recoverySpokenForm(std::string_view key);

struct RecoveryDocument {
    std::string fileName; // a plain name for the Documents folder
    std::string content;  // lines ended with "\n"
};
// The user's name comes from the server: a "/", NUL or control character in
// it becomes "_" in the file name, so it can only name a file in the folder.
RecoveryDocument recoveryDocument(const Lang& lang, std::string_view name, std::string_view key);

} // namespace qbk::net
