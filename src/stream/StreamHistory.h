#pragma once
// The remembered stations, most recent first, in "streams.json" of the data
// folder. Window thread only.

#include <filesystem>
#include <string>
#include <vector>

namespace qbk {

class StreamHistory {
public:
    struct Entry {
        std::string url;
        std::string name; // "" until the station told its name
        // Shared by a table's host: played, whenever picked, with no
        // connection into the local network (as the table's stream was).
        bool publicOnly = false;
    };
    static constexpr std::size_t kMaxEntries = 50;

    // `file`: "" means "streams.json" in the data folder.
    explicit StreamHistory(std::filesystem::path file = {});

    // A missing or damaged file leaves the list empty (a damaged or too
    // large one is kept aside as "<file>.damaged").
    void load();
    // Moves `url` to the front; an empty `name` keeps the name it had. Once
    // remembered as public only, an address stays so until it is removed.
    void add(const std::string& url, const std::string& name, bool publicOnly = false);
    // Whether `url` is remembered as public only.
    bool publicOnly(const std::string& url) const;
    void setName(const std::string& url, const std::string& name);
    // An index past the end is ignored.
    void remove(std::size_t index);
    // Written atomically; false when the file could not be replaced.
    bool save();
    const std::vector<Entry>& entries() const { return list; }

private:
    std::filesystem::path path() const;

    std::filesystem::path fileOverride;
    std::vector<Entry> list;
};

} // namespace qbk
