// Growable array of untyped pointers: the container of every model list and
// of the device list. It never owns what it points to. Two lists that hold
// the same entries (a playlist's shown list and its list in the order added)
// may share one buffer until either changes.
#pragma once

class C_ItemList {
public:
    C_ItemList() = default;
    ~C_ItemList();
    C_ItemList(const C_ItemList&) = delete;
    C_ItemList& operator=(const C_ItemList&) = delete;

    // Appends; returns item. The buffer grows in multiples of 32 entries,
    // doubling once it is large, so that building a list of tens of
    // thousands of entries does not copy it over and over.
    void* Add(void* item);
    // Stores item at index (0 <= index <= count), moving the rest up.
    void* Insert(void* item, long index);
    // Replaces an entry inside the range; does nothing outside it.
    void Set(long index, void* item);
    // The entry, or null outside 0 .. count - 1.
    void* Get(long index) const;
    // Removes an entry, moving the rest down; shrinks the buffer to the new
    // count when that is a non-zero multiple of 32.
    void Del(long index);
    // Makes room for at least entries entries, so that a list built from a
    // known count is allocated once and at its size.
    void Reserve(long entries);
    // Empties the list and frees its buffer.
    void Clear();

    // Makes this list hold other's entries in other's buffer, until either
    // changes; what this list held goes. Both must outlive neither's use.
    void ShareWith(C_ItemList& other);
    // Appends item to both lists; while they share their buffer with the
    // same entries it stays shared.
    static void AddToBoth(C_ItemList& first, C_ItemList& second, void* item);
    // Gives the list a buffer of its own: call before writing entries in
    // place through items (a sort). Every other change does it itself.
    void Unshare();
    bool Shared() const { return m_pShare != nullptr; }

    void** items = nullptr;  // null until the first Add or Insert
    long count = 0;          // entries in use

private:
    void Grow();
    // Drops the link to the sharing list, leaving it the buffer.
    void Unlink();
    long m_capacity = 0;     // entries the buffer holds
    C_ItemList* m_pShare = nullptr;  // the list sharing this buffer, if any
};
