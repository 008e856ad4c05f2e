// The device tree's images and its check toggles by mouse and space key.
#include "StatTreeCtrl.h"

#include <cstring>

#include <wx/bitmap.h>
#include <wx/filefn.h>
#include <wx/image.h>

#include "BundleDir.h"
#include "HarbexApp.h"

namespace {

// A 16 x 16 picture of a resource file; transparent when it is missing.
wxBitmap LoadTreeImage(const wxString& name, wxBitmapType type) {
    wxImage image;
    const wxString path = harbex::ui::ResourcesDir() + harbex::ui::kImagesSubdir + name;
    if (wxFileExists(path))
        image.LoadFile(path, type);
    if (!image.IsOk()) {
        image.Create(16, 16, true);
        image.InitAlpha();
        std::memset(image.GetAlpha(), 0, 16 * 16);
    } else if (image.GetWidth() != 16 || image.GetHeight() != 16) {
        image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
    }
    return wxBitmap(image);
}

}  // namespace

int CheckStateOfImage(int image) {
    if (image == IMAGE_CHECK_SOME)
        return CHECK_SOME;
    if (image == IMAGE_CHECK_ALL)
        return CHECK_ALL;
    return CHECK_NONE;
}

int CheckImageOfState(int state) {
    if (state == CHECK_SOME)
        return IMAGE_CHECK_SOME;
    if (state == CHECK_ALL)
        return IMAGE_CHECK_ALL;
    return IMAGE_CHECK_NONE;
}

int ToggledCheckImage(int image) {
    return image == IMAGE_CHECK_SOME || image == IMAGE_CHECK_ALL ? IMAGE_CHECK_NONE
                                                                   : IMAGE_CHECK_ALL;
}

wxBEGIN_EVENT_TABLE(CStatTreeCtrl, xxTreeListCtrl)
    EVT_MOUSE_EVENTS(CStatTreeCtrl::OnMouseEvent)
    EVT_TREE_KEY_DOWN(wxID_ANY, CStatTreeCtrl::OnTreeKeyDown)
wxEND_EVENT_TABLE()

CStatTreeCtrl::CStatTreeCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style)
    : xxTreeListCtrl(parent, id, pos, size, style) {}

CStatTreeCtrl::~CStatTreeCtrl() {
    SetImageList(nullptr);
}

void CStatTreeCtrl::Init() {
    // Missing files give empty pictures; every entry still takes its index.
    m_imageList.Create(16, 16, true, 18);
    for (int i = 1; i <= 14; i++)
        m_imageList.Add(LoadTreeImage(wxString::Format("treelist%d.ico", i), wxBITMAP_TYPE_ICO));
    for (const char* name : {"UnCheckD.bmp", "CheckD.bmp", "UnCheck.bmp", "Check.bmp"})
        m_imageList.Add(LoadTreeImage(name, wxBITMAP_TYPE_BMP));
    SetImageList(&m_imageList);
    SetWindowStyle(GetWindowStyle() | wxTR_FULL_ROW_HIGHLIGHT);
}

int CStatTreeCtrl::GetCheckState(const wxTreeItemId& item) const {
    return CheckStateOfImage(GetItemImage(item, 1));
}

void CStatTreeCtrl::Toggle(wxTreeItemId item) {
    SetItemImage(item, 1, ToggledCheckImage(GetItemImage(item, 1)));
    Refresh(true, nullptr);
    wxGetApp().OnTreeStateChanged(item);
}

void CStatTreeCtrl::OnMouseEvent(wxMouseEvent& event) {
    // The position is relative to the item area, which lies below the
    // header.
    if (event.LeftDown()) {
        wxPoint point = event.GetPosition();
        point.y += GetHeaderHeight();
        int flags = 0, column = -1;
        const wxTreeItemId item = HitTest(point, flags, column);
        if (item.IsOk() && column == 1)
            Toggle(item);
    }
    event.Skip();
}

void CStatTreeCtrl::OnTreeKeyDown(wxTreeEvent& event) {
    // Only space is ours; every other key goes on to the tree's own
    // keyboard handling.
    const wxTreeItemId selected = GetSelection();
    if (event.GetKeyCode() == WXK_SPACE) {
        if (selected.IsOk())
            Toggle(selected);
        return;
    }
    event.Skip();
}
