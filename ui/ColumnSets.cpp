// Column headings, alignments and widths of the item list's column sets.
#include "ColumnSets.h"

#include <iterator>

#include <wx/intl.h>
#include <wx/listctrl.h>

namespace {
// The Rating column holds the whole 60-pixel stars picture: the list clips
// each cell 8 pixels short of its column and starts the picture after a
// small margin, so a 60-pixel column cut off the fifth star.
const ColumnSpec kSongs[] = {
    {"Name", wxLIST_FORMAT_LEFT, 260},   {"Size", wxLIST_FORMAT_RIGHT, 64},
    {"Time", wxLIST_FORMAT_RIGHT, 64},   {"Artist", wxLIST_FORMAT_LEFT, 160},
    {"Album", wxLIST_FORMAT_LEFT, 120},  {"Genre", wxLIST_FORMAT_LEFT, 80},
    {"Rating", wxLIST_FORMAT_LEFT, 72},  {"Play Count", wxLIST_FORMAT_RIGHT, 80},
};
const ColumnSpec kPhotos[] = {
    {"Name", wxLIST_FORMAT_LEFT, 160},
    {"Size", wxLIST_FORMAT_LEFT, 80},
};
const ColumnSpec kBooks[] = {
    {"Name", wxLIST_FORMAT_LEFT, 160},
    {"Artist", wxLIST_FORMAT_LEFT, 160},
};
}  // namespace

const ColumnSpec* ColumnSetColumns(int set, int* count) {
    switch (set) {
    case COLUMNS_SONGS:
        *count = int(std::size(kSongs));
        return kSongs;
    case COLUMNS_PHOTOS:
        *count = int(std::size(kPhotos));
        return kPhotos;
    case COLUMNS_BOOKS:
        *count = int(std::size(kBooks));
        return kBooks;
    default:
        *count = 0;
        return nullptr;
    }
}

void ApplyColumnSet(wxListCtrl* list, int set) {
    list->DeleteAllColumns();
    int count = 0;
    const ColumnSpec* columns = ColumnSetColumns(set, &count);
    if (!columns)
        return;
    wxListItem check;
    check.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT);
    check.SetText(wxEmptyString);
    check.SetImage(-1);
    check.SetWidth(20);
    check.SetAlign(wxLIST_FORMAT_CENTRE);
    list->InsertColumn(0, check);
    for (int i = 0; i < count; ++i)
        list->InsertColumn(i + 1, wxGetTranslation(columns[i].heading), columns[i].align,
                           columns[i].width);
}
