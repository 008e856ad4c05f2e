// Device folders, database files and zlib streams built by
// tests/fixtures/playcounts_builder.py. Descriptions are registered first
// (tables at namespace scope register while the program starts) and built
// together in one run of the builder on the first lookup, since starting
// Python costs far more than building a folder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace harbex::test {

class PlaycountFixtures {
public:
    enum Kind { kMount, kDatabase, kStreams };

    static PlaycountFixtures& Get() {
        static PlaycountFixtures instance;
        return instance;
    }

    // Registers a description and returns it, for use in table initialisers.
    std::string Register(Kind kind, const std::string& json) {
        auto key = std::make_pair(kind, json);
        if (!built_.count(key) && !pending_.count(key)) {
            pending_[key] = root() / ("f" + std::to_string(next_++));
        }
        return json;
    }

    // The built mount point, database file or stream folder of a description.
    std::string Path(Kind kind, const std::string& json) {
        Register(kind, json);
        BuildPending();
        return built_.at(std::make_pair(kind, json));
    }

private:
    const TempDir& root() {
        if (!root_)
            root_ = std::make_unique<TempDir>();
        return *root_;
    }

    void BuildPending() {
        if (pending_.empty())
            return;
        std::string jobs = "[";
        for (const auto& [key, path] : pending_) {
            if (jobs.size() > 1)
                jobs += ",\n";
            switch (key.first) {
            case kMount:
                jobs += "{\"mount\": \"" + path + "\", \"desc\": " + key.second + "}";
                break;
            case kDatabase:
                jobs += "{\"database\": \"" + path + "\", \"desc\": " + key.second + "}";
                break;
            case kStreams:
                jobs += "{\"streams\": \"" + path + "\"}";
                break;
            }
        }
        jobs += "]";
        std::string file = root() / ("batch" + std::to_string(next_) + ".json");
        WriteFile(file, jobs);
        RunFixtureBuilder("playcounts_builder.py", {"--batch", file});
        for (auto& entry : pending_)
            built_.insert(entry);
        pending_.clear();
    }

    std::unique_ptr<TempDir> root_;
    std::map<std::pair<Kind, std::string>, std::string> pending_, built_;
    int next_ = 0;
};

// A device folder described by json (registered now, built on first use).
inline std::string DeviceJson(const std::string& json) {
    return PlaycountFixtures::Get().Register(PlaycountFixtures::kMount, json);
}
inline std::string DevicePath(const std::string& json) {
    return PlaycountFixtures::Get().Path(PlaycountFixtures::kMount, json);
}
inline std::string DatabaseJson(const std::string& json) {
    return PlaycountFixtures::Get().Register(PlaycountFixtures::kDatabase, json);
}
inline std::string DatabasePath(const std::string& json) {
    return PlaycountFixtures::Get().Path(PlaycountFixtures::kDatabase, json);
}
inline std::string StreamsPath() {
    return PlaycountFixtures::Get().Path(PlaycountFixtures::kStreams, "{}");
}

}  // namespace harbex::test
