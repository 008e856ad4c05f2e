// A read-only text that songs with the same value hold once: a large
// library repeats few artists, albums, genres, sizes and play times over
// many songs. Reads as the wxString it holds; an assignment makes a text of
// its own, a SharedTextPool hands out the shared ones.
#pragma once

#include <memory>
#include <ostream>
#include <string_view>
#include <unordered_map>

#include <wx/string.h>

class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::shared_ptr<const wxString> text) : m_text(std::move(text)) {}

    SharedText& operator=(const wxString& text) {
        m_text = text.empty() ? nullptr : std::make_shared<const wxString>(text);
        return *this;
    }

    const wxString& Get() const { return m_text ? *m_text : Empty(); }
    operator const wxString&() const { return Get(); }

    bool empty() const { return Get().empty(); }
    size_t length() const { return Get().length(); }
    wxScopedCharBuffer utf8_str() const { return Get().utf8_str(); }
    std::string ToStdString() const { return Get().ToStdString(); }

private:
    static const wxString& Empty() {
        static const wxString empty;
        return empty;
    }

    std::shared_ptr<const wxString> m_text;
};

inline bool operator==(const SharedText& a, const SharedText& b) { return a.Get() == b.Get(); }
inline bool operator!=(const SharedText& a, const SharedText& b) { return a.Get() != b.Get(); }
inline bool operator==(const SharedText& a, const wxString& b) { return a.Get() == b; }
inline bool operator==(const wxString& a, const SharedText& b) { return a == b.Get(); }
inline bool operator!=(const SharedText& a, const wxString& b) { return a.Get() != b; }
inline bool operator!=(const wxString& a, const SharedText& b) { return a != b.Get(); }
inline bool operator==(const SharedText& a, const char* b) { return a.Get() == b; }
inline bool operator==(const SharedText& a, const wchar_t* b) { return a.Get() == b; }
inline bool operator!=(const SharedText& a, const char* b) { return a.Get() != b; }
inline bool operator!=(const SharedText& a, const wchar_t* b) { return a.Get() != b; }
inline std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.Get().utf8_str().data();
}

// The shared texts of one load. Texts read from UTF-8 are found by views of
// the caller's texts, which must outlive the pool (a load's texts are the
// database's); decoded texts by views of the pool's own.
class SharedTextPool {
public:
    // The one text of this value (decoded from UTF-8); empty for null.
    SharedText FromUtf8(const char* text) {
        if (!text || !*text)
            return SharedText();
        auto found = m_texts.find(std::string_view(text));
        if (found != m_texts.end())
            return SharedText(found->second);
        auto shared = std::make_shared<const wxString>(wxString::FromUTF8(text));
        m_texts.emplace(std::string_view(text), shared);
        return SharedText(std::move(shared));
    }
    // The one text of a decoded value.
    SharedText From(const wxString& text) {
        if (text.empty())
            return SharedText();
        auto found = m_wide.find(std::wstring_view(text.wc_str(), text.length()));
        if (found != m_wide.end())
            return SharedText(found->second);
        auto shared = std::make_shared<const wxString>(text);
        m_wide.emplace(std::wstring_view(shared->wc_str(), shared->length()), shared);
        return SharedText(std::move(shared));
    }

private:
    std::unordered_map<std::string_view, std::shared_ptr<const wxString>> m_texts;
    std::unordered_map<std::wstring_view, std::shared_ptr<const wxString>> m_wide;
};
