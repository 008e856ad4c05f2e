// Compact texts of the model's records. A large library holds tens of
// thousands of songs, and a wxString costs 48 bytes before its text, which it
// keeps in 4-byte characters.
//
// SharedText: a read-only text that songs with the same value hold once (a
// large library repeats few artists, albums, genres, sizes and play times
// over many songs). One pointer; reads as the wxString it holds; an
// assignment makes a text of its own, a SharedTextPool hands out the shared
// ones.
//
// Utf8Text: a text of one record (a title, a destination, a track of
// iTunes' library) kept as UTF-8 in one allocation of its own, or placed in
// a RecordBlock that its owner keeps alive; each read makes the wxString.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include <wx/strconv.h>
#include <wx/string.h>

#include "RecordBlock.h"

class SharedText {
public:
    SharedText() = default;
    SharedText(const SharedText& other) : m_text(other.m_text) { Hold(); }
    SharedText(SharedText&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    SharedText& operator=(const SharedText& other) {
        if (m_text != other.m_text) {
            Release();
            m_text = other.m_text;
            Hold();
        }
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        if (this != &other) {
            Release();
            m_text = other.m_text;
            other.m_text = nullptr;
        }
        return *this;
    }
    ~SharedText() { Release(); }

    SharedText& operator=(const wxString& text) {
        Release();
        m_text = text.empty() ? nullptr : new Text(text);
        return *this;
    }

    const wxString& Get() const { return m_text ? m_text->value : Empty(); }
    operator const wxString&() const { return Get(); }

    bool empty() const { return !m_text; }
    size_t length() const { return Get().length(); }
    wxScopedCharBuffer utf8_str() const { return Get().utf8_str(); }
    std::string ToStdString() const { return Get().ToStdString(); }

private:
    friend class SharedTextPool;

    // Copies may be read on the transfer thread while the window's copy
    // goes: the count is atomic.
    struct Text {
        explicit Text(const wxString& text) : value(text) {}
        std::atomic<long> refs{1};
        const wxString value;
    };

    // Takes over one reference.
    explicit SharedText(Text* text) : m_text(text) {}

    void Hold() {
        if (m_text)
            m_text->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void Release() {
        if (m_text && m_text->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_text;
        m_text = nullptr;
    }

    static const wxString& Empty() {
        static const wxString empty;
        return empty;
    }

    Text* m_text = nullptr;  // null for the empty text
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
            return found->second;
        SharedText made;
        made = wxString::FromUTF8(text);
        m_texts.emplace(std::string_view(text), made);
        return made;
    }
    // The one text of a decoded value.
    SharedText From(const wxString& text) {
        if (text.empty())
            return SharedText();
        auto found = m_wide.find(std::wstring_view(text.wc_str(), text.length()));
        if (found != m_wide.end())
            return found->second;
        SharedText made;
        made = text;
        const wxString& own = made.Get();
        m_wide.emplace(std::wstring_view(own.wc_str(), own.length()), made);
        return made;
    }

private:
    std::unordered_map<std::string_view, SharedText> m_texts;
    std::unordered_map<std::wstring_view, SharedText> m_wide;
};

class Utf8Text {
public:
    Utf8Text() = default;
    Utf8Text(const Utf8Text& other) : m_text(Copy(other.Held())) {}
    Utf8Text(Utf8Text&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    Utf8Text& operator=(const Utf8Text& other) {
        if (this != &other) {
            Block* copy = Copy(other.Held());
            Free();
            m_text = copy;
        }
        return *this;
    }
    Utf8Text& operator=(Utf8Text&& other) noexcept {
        if (this != &other) {
            Free();
            m_text = other.m_text;
            other.m_text = nullptr;
        }
        return *this;
    }
    ~Utf8Text() { Free(); }

    Utf8Text& operator=(const wxString& text) {
        Block* made = Make(text);
        Free();
        m_text = made;
        return *this;
    }

    // Valid UTF-8 placed in block, which must outlive this text and every
    // text moved from it (a copy holds its own); a text of its own when the
    // block has no room to give.
    Utf8Text& AssignUtf8In(harbex::itunes::RecordBlock& block, std::string_view utf8) {
        clear();
        if (utf8.empty())
            return *this;
        if (utf8.size() >= Block::kWide)
            throw std::bad_alloc();
        if (char* at = block.Reserve(sizeof(Block) + utf8.size() + 1, alignof(Block))) {
            auto* placed = reinterpret_cast<Block*>(at);
            placed->size = std::uint32_t(utf8.size());
            std::memcpy(placed->Bytes(), utf8.data(), utf8.size());
            placed->Bytes()[utf8.size()] = '\0';
            m_text = reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(placed) | kPlaced);
        } else {
            m_text = Allocate(utf8.size(), false, utf8.data());
        }
        return *this;
    }

    // The value wxString::FromUTF8 reads from text: empty for null or for
    // text that is no valid UTF-8.
    Utf8Text& AssignUtf8(const char* text) {
        clear();
        const size_t size = text ? std::strlen(text) : 0;
        if (size == 0)
            return *this;
        if (wxConvUTF8.ToWChar(nullptr, 0, text, size) != wxCONV_FAILED)
            m_text = Allocate(size, false, text);
        return *this;
    }

    // A new wxString of the value.
    wxString Get() const {
        if (!m_text)
            return wxString();
        if (Held()->Wide())
            return wxString(reinterpret_cast<const wchar_t*>(Held()->Bytes()),
                            Held()->Size() / sizeof(wchar_t));
        return wxString::FromUTF8Unchecked(Held()->Bytes(), Held()->Size());
    }
    operator wxString() const { return Get(); }

    bool empty() const { return !m_text; }
    bool IsEmpty() const { return !m_text; }
    // In characters, as the wxString counts them.
    size_t length() const {
        if (!m_text)
            return 0;
        if (Held()->Wide())
            return Held()->Size() / sizeof(wchar_t);
        size_t chars = 0;
        for (size_t i = 0; i < Held()->Size(); i++)
            chars += (static_cast<unsigned char>(Held()->Bytes()[i]) & 0xC0) != 0x80;
        return chars;
    }
    void clear() {
        Free();
        m_text = nullptr;
    }
    // The code points of the value in order, each given to f until f
    // answers false; false when it did.
    template <typename F>
    bool EachCodePoint(F f) const {
        if (!m_text)
            return true;
        if (Held()->Wide()) {
            const auto* w = reinterpret_cast<const wchar_t*>(Held()->Bytes());
            for (size_t i = 0, n = Held()->Size() / sizeof(wchar_t); i < n; i++)
                if (!f(std::uint32_t(w[i])))
                    return false;
            return true;
        }
        // Valid UTF-8 (a stored text is checked when stored); a cut or
        // stray byte reads as itself, and the walk never leaves the text.
        const auto* p = reinterpret_cast<const unsigned char*>(Held()->Bytes());
        const auto* end = p + Held()->Size();
        while (p < end) {
            const unsigned lead = *p++;
            size_t more = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
            std::uint32_t cp = lead;
            if (more <= size_t(end - p)) {
                cp = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
                while (more-- > 0)
                    cp = (cp << 6) | (*p++ & 0x3F);
            }
            if (!f(cp))
                return false;
        }
        return true;
    }
    // The same text as a wxString holds, compared without making one.
    bool Equals(const wxString& text) const {
        const size_t n = text.length();
        if (!m_text)
            return n == 0;
        if (n > Held()->Size())
            return false;  // a code point takes at least one byte
        const wchar_t* w = text.wc_str();
        size_t i = 0;
        return EachCodePoint([&](std::uint32_t cp) { return i < n && std::uint32_t(w[i++]) == cp; }) &&
               i == n;
    }
    // Valid while the text is unchanged.
    wxScopedCharBuffer utf8_str() const {
        if (!m_text)
            return wxScopedCharBuffer::CreateNonOwned("", 0);
        if (!Held()->Wide())
            return wxScopedCharBuffer::CreateNonOwned(Held()->Bytes(), Held()->Size());
        // A wxString's buffer lives as long as that string: this one is a
        // copy of its own.
        const wxString value = Get();
        const wxScopedCharBuffer view = value.utf8_str();
        char* own = static_cast<char*>(std::malloc(view.length() + 1));
        if (!own)
            throw std::bad_alloc();
        if (view.length() > 0)
            std::memcpy(own, view.data(), view.length());
        own[view.length()] = '\0';
        return wxScopedCharBuffer::CreateOwned(own, view.length());
    }
    std::string ToStdString() const { return Get().ToStdString(); }

    bool operator==(const wxString& other) const { return Equals(other); }
    bool operator==(const Utf8Text& other) const { return Get() == other.Get(); }

private:
    // The text's size in bytes, the top bit set for wide characters, then
    // its bytes: UTF-8 with a NUL, or (for the rare text that UTF-8 cannot
    // hold, such as a lone surrogate) its wide characters as they are. A
    // short title takes one small allocation.
    struct Block {
        static constexpr std::uint32_t kWide = 0x80000000U;
        std::uint32_t size;
        bool Wide() const { return (size & kWide) != 0; }
        size_t Size() const { return size & ~kWide; }
        // Right after the size, which keeps wide characters aligned.
        char* Bytes() { return reinterpret_cast<char*>(this) + sizeof(Block); }
        const char* Bytes() const { return reinterpret_cast<const char*>(this) + sizeof(Block); }
    };
    static_assert(sizeof(Block) % alignof(wchar_t) == 0, "wide characters stay aligned");

    static Block* Allocate(size_t size, bool wide, const void* bytes) {
        // The bytes end in a NUL of the width they are held in.
        const size_t end = wide ? sizeof(wchar_t) : 1;
        if (size >= Block::kWide)
            throw std::bad_alloc();
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size + end));
        if (!block)
            throw std::bad_alloc();
        block->size = std::uint32_t(size) | (wide ? Block::kWide : 0);
        std::memcpy(block->Bytes(), bytes, size);
        std::memset(block->Bytes() + size, 0, end);
        return block;
    }

    static Block* Make(const wxString& text) {
        if (text.empty())
            return nullptr;
        // A character that UTF-8 cannot hold would convert to nothing: such
        // a text keeps its wide characters.
        const wchar_t* wide = text.wc_str();
        for (size_t i = 0; i < text.length(); i++) {
            const auto c = std::uint32_t(wide[i]);
            if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
                return Allocate(text.length() * sizeof(wchar_t), true, wide);
        }
        const wxScopedCharBuffer utf8 = text.utf8_str();
        return Allocate(utf8.length(), false, utf8.data());
    }

    // A block placed in a RecordBlock is marked in the pointer's low bit
    // (blocks are aligned): whether to free it is known without reading
    // it, which its record may already have let go.
    static constexpr std::uintptr_t kPlaced = 1;
    Block* Held() const {
        return reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(m_text) & ~kPlaced);
    }
    void Free() {
        if (!(reinterpret_cast<std::uintptr_t>(m_text) & kPlaced))
            std::free(m_text);
        m_text = nullptr;
    }

    static Block* Copy(const Block* block) {
        if (!block)
            return nullptr;
        return Allocate(block->Size(), block->Wide(), block->Bytes());
    }

    Block* m_text = nullptr;  // null for the empty text; marked when placed
};

inline bool operator==(const wxString& a, const Utf8Text& b) { return b == a; }
inline bool operator!=(const Utf8Text& a, const wxString& b) { return !(a == b); }
inline bool operator!=(const wxString& a, const Utf8Text& b) { return !(b == a); }
inline bool operator!=(const Utf8Text& a, const Utf8Text& b) { return !(a == b); }
inline bool operator==(const Utf8Text& a, const char* b) { return a == wxString(b); }
inline bool operator==(const Utf8Text& a, const wchar_t* b) { return a == wxString(b); }
inline bool operator!=(const Utf8Text& a, const char* b) { return !(a == wxString(b)); }
inline bool operator!=(const Utf8Text& a, const wchar_t* b) { return !(a == wxString(b)); }
inline wxString operator+(const Utf8Text& a, const wxString& b) { return a.Get() + b; }
inline wxString operator+(const Utf8Text& a, const char* b) { return a.Get() + b; }
inline wxString operator+(const wxString& a, const Utf8Text& b) { return a + b.Get(); }
inline std::ostream& operator<<(std::ostream& out, const Utf8Text& text) {
    return out << text.utf8_str().data();
}
