#pragma once
// One HTTP(S) resource fetched as a byte stream, asking for ICY metadata.
// Used by the stream player's worker thread, except abort(), which the
// window thread may call while the worker is blocked in open() or read().

#include <cstddef>
#include <string>

namespace qbk {

class StreamDownload {
public:
    virtual ~StreamDownload() = default;

    struct Info {
        int status = 0;          // the HTTP status code
        std::string contentType; // lower case, "" when absent
        std::string icyName;     // UTF-8, "" when absent
        int metaint = 0;         // "icy-metaint"; 0 when absent, unparsable or not positive
    };

    // True once a response arrived, whatever its status; false when the
    // address could not be reached (or abort() came first).
    virtual bool open(const std::string& url, Info& info) = 0;
    // Up to `size` bytes of the body; 0 at its end, on failure and after abort().
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // Any thread: makes a blocked open() or read() return at once, and every
    // later call fail.
    virtual void abort() = 0;
};

} // namespace qbk
