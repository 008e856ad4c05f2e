// A two-column tree of our own for the device tree: a header over a
// scrolled item area, per-column images, item data the control never owns,
// and the two hooks the device tree needs: every mouse event of the item
// area reaches the control's own handler first, and every key arrives as a
// tree key-down event before the control's own keyboard handling.
#pragma once

#include <vector>

#include <wx/control.h>
#include <wx/imaglist.h>
#include <wx/scrolwin.h>
#include <wx/treebase.h>

class xxTreeListItem;
class xxTreeListMainWindow;
class xxTreeListHeaderWindow;

class xxTreeListCtrl : public wxControl {
public:
    xxTreeListCtrl() = default;
    xxTreeListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxTR_DEFAULT_STYLE, const wxValidator& validator = wxDefaultValidator,
                   const wxString& name = "treelistctrl");
    ~xxTreeListCtrl() override;

    bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxTR_DEFAULT_STYLE,
                const wxValidator& validator = wxDefaultValidator,
                const wxString& name = "treelistctrl");

    // Columns. Widths are clamped at 0.
    void AddColumn(const wxString& text, int width = 100);
    int GetColumnCount() const { return int(m_columnWidths.size()); }
    void SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    wxString GetColumnText(int column) const;
    int GetHeaderHeight() const;

    // The list is used, not owned.
    void SetImageList(wxImageList* images);
    wxImageList* GetImageList() const { return m_images; }

    // Items. Item data is never deleted by the control.
    wxTreeItemId AddRoot(const wxString& text, int image = -1, int selImage = -1,
                         wxTreeItemData* data = nullptr);
    wxTreeItemId AppendItem(const wxTreeItemId& parent, const wxString& text, int image = -1,
                            int selImage = -1, wxTreeItemData* data = nullptr);
    void Delete(const wxTreeItemId& item);
    void DeleteChildren(const wxTreeItemId& item);
    void DeleteRoot();
    // Every item except a hidden root.
    size_t GetCount() const;
    size_t GetChildrenCount(const wxTreeItemId& item, bool recursively = true) const;

    wxTreeItemData* GetItemData(const wxTreeItemId& item) const;
    void SetItemData(const wxTreeItemId& item, wxTreeItemData* data);
    wxString GetItemText(const wxTreeItemId& item, int column = 0) const;
    void SetItemText(const wxTreeItemId& item, const wxString& text);
    void SetItemText(const wxTreeItemId& item, int column, const wxString& text);
    // Column 0 forms, then per-column forms; -1 means no image.
    int GetItemImage(const wxTreeItemId& item, wxTreeItemIcon which = wxTreeItemIcon_Normal) const;
    int GetItemImage(const wxTreeItemId& item, int column,
                     wxTreeItemIcon which = wxTreeItemIcon_Normal) const;
    void SetItemImage(const wxTreeItemId& item, int image,
                      wxTreeItemIcon which = wxTreeItemIcon_Normal);
    void SetItemImage(const wxTreeItemId& item, int column, int image,
                      wxTreeItemIcon which = wxTreeItemIcon_Normal);

    void Expand(const wxTreeItemId& item);
    void Collapse(const wxTreeItemId& item);
    bool IsExpanded(const wxTreeItemId& item) const;
    bool ItemHasChildren(const wxTreeItemId& item) const;

    // Selects one item and sends the selection-changed event; an invalid
    // item clears the selection (and sends the event with no item).
    void SelectItem(const wxTreeItemId& item, const wxTreeItemId& last = wxTreeItemId(),
                    bool unselect_others = true);
    wxTreeItemId GetSelection() const;
    bool IsSelected(const wxTreeItemId& item) const;
    void EnsureVisible(const wxTreeItemId& item);

    wxTreeItemId GetRootItem() const;
    wxTreeItemId GetItemParent(const wxTreeItemId& item) const;
    wxTreeItemId GetFirstChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const;
    wxTreeItemId GetNextChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const;
    wxTreeItemId GetLastChild(const wxTreeItemId& item) const;
    wxTreeItemId GetNextSibling(const wxTreeItemId& item) const;
    wxTreeItemId GetPrevSibling(const wxTreeItemId& item) const;

    // point in control coordinates (the header included); the item under
    // it or an invalid one, flags wxTREE_HITTEST_*, column -1 outside.
    wxTreeItemId HitTest(const wxPoint& point, int& flags, int& column) const;
    // The item's row in control coordinates; false when it is not shown.
    bool GetBoundingRect(const wxTreeItemId& item, wxRect& rect) const;

    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override;
    void SetWindowStyleFlag(long style) override;

    // The item area and the header, for tests and for event binding.
    wxWindow* GetMainWindow() const;
    wxWindow* GetHeaderWindow() const;

protected:
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;
    wxSize DoGetBestSize() const override;

private:
    friend class xxTreeListMainWindow;
    friend class xxTreeListHeaderWindow;

    static xxTreeListItem* Ptr(const wxTreeItemId& item) {
        return static_cast<xxTreeListItem*>(item.GetID());
    }
    void FreeItem(xxTreeListItem* item);
    bool Contains(const xxTreeListItem* ancestor, const xxTreeListItem* item) const;
    void Layout2();
    void SendSelChanged(xxTreeListItem* old);
    void RowsChanged();

    xxTreeListMainWindow* m_main = nullptr;
    xxTreeListHeaderWindow* m_header = nullptr;
    std::vector<int> m_columnWidths;
    std::vector<wxString> m_columnTexts;
    wxImageList* m_images = nullptr;
    xxTreeListItem* m_root = nullptr;
    xxTreeListItem* m_selected = nullptr;
    size_t m_count = 0;  // every item, the root included

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(xxTreeListCtrl);
};
