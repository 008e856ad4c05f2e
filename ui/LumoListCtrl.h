// The item list: a virtual report list over the records of the list chosen
// in the device tree, through a vector of the positions that pass the
// filter. Check images toggle by mouse, space key and the popup commands.
#pragma once

#include <vector>

#include <wx/bmpbndl.h>
#include <wx/listctrl.h>
#include <wx/vector.h>

class ListBase;
class SItemData;
struct CheckedRecord;

// Images of the item list, in the order Init adds them.
enum {
    LIST_IMAGE_UNCHECK_DISABLED = 0,
    LIST_IMAGE_UNCHECK = 1,
    LIST_IMAGE_CHECK_DISABLED = 2,
    LIST_IMAGE_CHECK = 3,
    LIST_IMAGE_RANK1 = 4,
    LIST_IMAGE_SORT_ASC = 9,
    LIST_IMAGE_SORT_DESC = 10,
    LIST_IMAGE_SORT_BLANK = 11
};

// The main window's item list (m_list).
class CLumoListCtrl : public wxListCtrl {
public:
    CLumoListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = wxLC_REPORT | wxLC_VIRTUAL);
    ~CLumoListCtrl() override;

    // Loads the images and makes them the small images. Once.
    virtual void Init();

    // Shows a list (null: none). Photo albums come through the same call,
    // hence the list base type.
    void SetPlaylist(ListBase* list);
    // Stores the text lower-cased and, with a list shown, filters by it.
    void SetFilter(const wxString& text);
    // Rebuilds the visible positions from the whole shown list.
    void ReFilter();

    // The row record's check flag (the list's own check boxes are not used).
    bool IsItemChecked(long row) const override;
    void ToggleChecked(long& row);
    void CheckAll(bool check);
    void SetSelectedCheck(bool check);
    void SetItemCheckState(int row, bool check);
    void ToggleSelectedCheck();
    // Toggles each selected row by itself (a checked one is unchecked and
    // the others checked), then notifies once.
    void ToggleEachSelected();

    // The record a row shows, or null.
    CheckedRecord* RecordAt(long row) const;

    ListBase* m_pShownList = nullptr;
    SItemData* m_pNodeData = nullptr;
    std::vector<int> m_visible;
    wxString m_strFilter;
    // The small images as Init made them, each at its own size.
    wxVector<wxBitmapBundle> m_smallImages;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemColumnImage(long item, long column) const override;

private:
    void OnMouseEvent(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    // Sets one row without notifying; false when the row has no record or
    // no list is shown.
    bool SetRowChecked(long row, bool check);
    // The lower-cased search texts of the shown list's records, by
    // position; rebuilt when the records or their order changed.
    const std::vector<wxString>& SearchTexts();
    wxString SearchText(long position) const;
    ListBase* RecordList() const;
    void ApplyVisible();

    std::vector<wxString> m_searchTexts;
    std::vector<const void*> m_searchRecords;  // what m_searchTexts was built from
    const ListBase* m_searchList = nullptr;
    int m_searchKind = -1;
    const ListBase* m_filteredList = nullptr;  // list m_visible was built for

    wxDECLARE_EVENT_TABLE();
};
