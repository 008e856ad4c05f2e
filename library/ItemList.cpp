// The growable pointer list of the model.
#include "ItemList.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Keeps the pointers in one realloc'd buffer that two lists may share. Sharing lists point at each
// other through m_pShare and hold equal items, count and capacity. Add, Insert, Set and Del go
// through Unshare first, while AddToBoth and Reserve update both sides and keep the link. The list
// that leaves first abandons the buffer to the other, so it is freed once.
constexpr long kStep = 32;

// The model does not expect a failed allocation; running out of memory
// here ends the program the way operator new would.
void** Resize(void** items, long entries) {
    void** grown = static_cast<void**>(std::realloc(items, sizeof(void*) * entries));
    if (!grown)
        throw std::bad_alloc();
    return grown;
}

}  // namespace

C_ItemList::~C_ItemList() {
    if (m_pShare)
        Unlink();
    else
        std::free(items);
}

// Leaves items pointing at the partner's buffer, so the caller must replace it at once or be on
// its way out.
void C_ItemList::Unlink() {
    m_pShare->m_pShare = nullptr;
    m_pShare = nullptr;
}

void C_ItemList::Unshare() {
    if (!m_pShare)
        return;
    Unlink();
    void** own = nullptr;
    if (m_capacity > 0) {
        own = Resize(nullptr, m_capacity);
        std::memcpy(own, items, sizeof(void*) * count);
    }
    items = own;
}

void C_ItemList::ShareWith(C_ItemList& other) {
    if (&other == this || m_pShare == &other)
        return;
    Clear();
    // A link joins just two lists, so other first leaves any third list it shares with.
    other.Unshare();
    items = other.items;
    count = other.count;
    m_capacity = other.m_capacity;
    m_pShare = &other;
    other.m_pShare = this;
}

void C_ItemList::AddToBoth(C_ItemList& first, C_ItemList& second, void* item) {
    if (first.m_pShare != &second || first.count != second.count) {
        first.Add(item);
        second.Add(item);
        return;
    }
    // One append to the shared buffer serves both.
    first.m_pShare = nullptr;
    first.Grow();
    first.m_pShare = &second;
    first.items[first.count++] = item;
    // Grow may have moved the buffer, which leaves second's old pointer stale.
    second.items = first.items;
    second.count = first.count;
    second.m_capacity = first.m_capacity;
}

void C_ItemList::Grow() {
    Unshare();
    if (items && count < m_capacity)
        return;
    long next = count + kStep;
    // Doubling wins above 32 entries: a full 32 grows to 64, a full 64 to 128, and a full 100 to
    // 224, the next multiple of 32 after 200.
    if (count * 2 > next)
        next = (count * 2 + kStep - 1) / kStep * kStep;
    items = Resize(items, next);
    m_capacity = next;
}

void C_ItemList::Reserve(long entries) {
    if (entries <= m_capacity)
        return;
    // Room beyond the entries changes neither list: a shared buffer grows
    // for both.
    items = Resize(items, entries);
    m_capacity = entries;
    if (m_pShare) {
        m_pShare->items = items;
        m_pShare->m_capacity = entries;
    }
}

void* C_ItemList::Add(void* item) {
    Grow();
    items[count++] = item;
    return item;
}

void* C_ItemList::Insert(void* item, long index) {
    if (index < 0 || index > count)
        return item;
    Grow();
    std::memmove(items + index + 1, items + index, sizeof(void*) * (count - index));
    items[index] = item;
    count++;
    return item;
}

void C_ItemList::Set(long index, void* item) {
    if (index >= 0 && index < count) {
        // Done only for a valid index, so an ignored call does not split a shared buffer.
        Unshare();
        items[index] = item;
    }
}

void* C_ItemList::Get(long index) const {
    if (index < 0 || index >= count)
        return nullptr;
    return items[index];
}

void C_ItemList::Del(long index) {
    if (!items || index < 0 || index >= count)
        return;
    Unshare();
    std::memmove(items + index, items + index + 1, sizeof(void*) * (count - index - 1));
    count--;
    // Going from 33 entries to 32 cuts the buffer to 32, dropping reserved room too; at zero the
    // buffer stays.
    if (count > 0 && count % kStep == 0) {
        items = Resize(items, count);
        m_capacity = count;
    }
}

void C_ItemList::Clear() {
    if (m_pShare)
        Unlink();
    else
        std::free(items);
    items = nullptr;
    count = 0;
    m_capacity = 0;
}
