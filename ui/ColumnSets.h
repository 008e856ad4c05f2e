// The item list's three column sets.
#pragma once

#include <wx/listbase.h>

class wxListCtrl;

enum {
    COLUMNS_NONE = 0,
    COLUMNS_SONGS = 1,
    COLUMNS_PHOTOS = 2,
    COLUMNS_BOOKS = 3
};

struct ColumnSpec {
    const char* heading;  // untranslated
    wxListColumnFormat align;
    int width;
};

// The columns after column 0 (the check column, empty heading, centred,
// width 20) of a set; count 0 for COLUMNS_NONE or an unknown set.
const ColumnSpec* ColumnSetColumns(int set, int* count);

// Replaces the list's columns with those of the set.
void ApplyColumnSet(wxListCtrl* list, int set);
