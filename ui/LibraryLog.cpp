// Each kind of database-library message once per run, to the debug log.
#include "LibraryLog.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// The library's messages come from every thread that loads a device.
std::mutex g_lock;
std::set<std::string> g_seen;
std::FILE* g_out = nullptr;

// The message with each run of digits replaced by one '#'.
std::string KindOf(const char* message) {
    std::string kind;
    for (const char* p = message; *p; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            if (kind.empty() || kind.back() != '#')
                kind += '#';
        } else {
            kind += *p;
        }
    }
    return kind;
}

const char* LevelName(GLogLevelFlags level) {
    if (level & G_LOG_LEVEL_WARNING)
        return "WARNING";
    if (level & G_LOG_LEVEL_MESSAGE)
        return "Message";
    if (level & G_LOG_LEVEL_INFO)
        return "INFO";
    return "DEBUG";
}

// GLib's rule for debug output: G_MESSAGES_DEBUG lists the domains (blank
// separated) or says "all". Read at each message, as GLib reads it.
bool DebugWanted(const char* domain) {
    const char* wanted = std::getenv("G_MESSAGES_DEBUG");
    if (!wanted || !domain)
        return false;
    const std::string list = wanted;
    const std::size_t length = std::strlen(domain);
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find_first_of(" ,", at), list.size());
        const std::string word = list.substr(at, end - at);
        if (word == "all" || (word.size() == length && word == domain))
            return true;
        at = end + 1;
    }
    return false;
}

void OncePerKind(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (!message || !DebugWanted(domain))
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_out || !g_seen.insert(KindOf(message)).second)
        return;
    std::string text = message;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::fprintf(g_out, "%s-%s: %s (shown once; later ones like it are not)\n",
                 domain ? domain : "", LevelName(level), text.c_str());
    std::fflush(g_out);
}

}  // namespace

unsigned InstallLibraryLogHandler(std::FILE* out) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_out = out;
        g_seen.clear();
    }
    const auto below = GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                      G_LOG_LEVEL_DEBUG);
    return g_log_set_handler("ipoddb", below, OncePerKind, nullptr);
}

void RemoveLibraryLogHandler(unsigned id) {
    g_log_remove_handler("ipoddb", id);
    std::lock_guard<std::mutex> lock(g_lock);
    g_out = nullptr;
    g_seen.clear();
}
