// The device tree's contents: a subtree per loaded device, the status-bar
// totals, what the window shows for the selected node, and the veto of the
// check column's resize.
#include "HarbexFrame.h"

#include <functional>
#include <unordered_map>
#include <vector>

#include "BundleDir.h"
#include "ColumnSets.h"
#include "HarbexApp.h"
#include "LibraryGlobals.h"
#include "SItemData.h"
#include "StatTreeCtrl.h"
#include "XiPod.h"

namespace {

// Keeps the device tree in step with the loaded devices and shows what belongs to the selected
// node. Device notices arrive in OnML, which builds or removes a whole subtree; each node made by
// AddNode carries an SItemData with a kind and an untyped object pointer. The selection handler
// reads the kind back to choose the cast, the column set and the pane, so kind and object must
// agree when a node is made. m_pShownNode and the list's m_pNodeData point at that same node data,
// so they are let go before a device's nodes are deleted.
struct CategoryNode {
    // Kept untranslated; OnML passes it through wxGetTranslation when it makes the node.
    const char* text;
    // Index into the device's m_Categories.
    int category;
    int image;
    // Decides what a selection shows: eBooks alone carry NODE_BOOKS and so get the book columns,
    // the rest get the song columns.
    int kind;
};

// The category nodes, in tree order.
const CategoryNode kCategoryNodes[] = {
    {"Music", CATEGORY_MUSIC, 5, NODE_MEDIA},
    {"Movies", CATEGORY_MOVIES, 6, NODE_MEDIA},
    {"Music Videos", CATEGORY_MUSICVIDEOS, 6, NODE_MEDIA},
    {"TV Shows", CATEGORY_TVSHOWS, 7, NODE_MEDIA},
    {"Podcasts", CATEGORY_PODCASTS, 4, NODE_MEDIA},
    {"Audiobooks", CATEGORY_AUDIOBOOKS, 8, NODE_MEDIA},
    {"Ringtones", CATEGORY_RINGTONES, 11, NODE_MEDIA},
    {"iTunesU", CATEGORY_ITUNESU, 10, NODE_MEDIA},
    {"eBooks", CATEGORY_BOOKS, 9, NODE_BOOKS},
};

// Children of every folder, by parent, in list order: one pass over the
// device's list instead of one per folder.
using ChildBuckets = std::unordered_map<const iPlaylist*, std::vector<iPlaylist*>>;

// A list without a parent lands in no bucket, and null entries are skipped. Lists are appended in
// index order, so the children of one folder at positions 2 and 5 stay in that order in the tree.
ChildBuckets BucketByParent(const C_ItemList& lists) {
    ChildBuckets buckets;
    for (long i = 0; i < lists.count; i++) {
        auto* list = static_cast<iPlaylist*>(lists.Get(i));
        if (list && list->m_pParent)
            buckets[list->m_pParent].push_back(list);
    }
    return buckets;
}

}  // namespace

wxTreeItemId HarbexFrame::AddNode(const wxTreeItemId& parent, const wxString& text, int image,
                                  int check, int kind, void* object, ListBase* list) {
    const wxTreeItemId item = m_tree->AppendItem(parent, text, -1, -1, nullptr);
    m_tree->SetItemImage(item, image);
    // The three-argument form puts the check picture into column 1, the column whose resize
    // OnTreeColBeginDrag vetoes.
    m_tree->SetItemImage(item, 1, CheckImageOfState(check));
    m_tree->Refresh(true, nullptr);
    auto* data = new SItemData(kind, object);
    m_vItemData.push_back(data);
    // The list learns its own node here. A device is no ListBase, so its node is made with a null
    // list and has no such link back.
    if (list)
        list->m_TreeItem = item;
    // From here the tree owns data and deletes it together with the item.
    m_tree->SetItemData(item, data);
    return item;
}

void HarbexFrame::OnML(wxCommandEvent& event) {
    auto* pod = static_cast<CXiPod*>(event.GetClientData());
    switch (event.GetInt()) {
    case IPC_DEVICE_ADDED: {
        if (!pod)
            return;
        // Entry 0 of the playlist arrays is the root that stands for the whole section, so a
        // section has something to show only from two entries on.
        const bool smart = pod->m_SmartPlaylists.count >= 2;
        const bool iTunesU = pod->m_Categories[CATEGORY_ITUNESU].m_Items.count >= 1;
        // Smart playlists and iTunesU start unchecked while the other sections start checked. A
        // device with either of them therefore starts as partly checked, to agree with the nodes
        // below it.
        wxTreeItemId device = AddNode(m_rootId, pod->m_strMasterName, 1,
                                      smart || iTunesU ? CHECK_SOME : CHECK_ALL, NODE_DEVICE,
                                      pod, nullptr);
        ShowList();
        for (const CategoryNode& node : kCategoryNodes) {
            iPlaylist& list = pod->m_Categories[node.category];
            if (list.m_Items.count < 1)
                continue;
            AddNode(device, wxGetTranslation(node.text), node.image,
                    node.category == CATEGORY_ITUNESU ? CHECK_NONE : CHECK_ALL, node.kind, &list,
                    &list);
        }
        if (pod->m_Playlists.count >= 2) {
            auto* root = static_cast<iPlaylist*>(pod->m_Playlists.Get(0));
            wxTreeItemId item =
                AddNode(device, _("Playlists"), 2, CHECK_ALL, NODE_PLAYLIST, root, root);
            AddPlaylist(item, pod, root);
        }
        if (smart) {
            auto* root = static_cast<iPlaylist*>(pod->m_SmartPlaylists.Get(0));
            wxTreeItemId item = AddNode(device, _("Smart Playlists"), 3, CHECK_NONE,
                                        NODE_SMART_PLAYLIST, root, root);
            AddSmartPlaylist(item, pod, root);
        }
        // One entry is enough here, unlike the playlists: the section node appears even when album
        // 0 stands alone, and AddPhotolist then adds nothing under it.
        if (pod->m_PhotoAlbums.count >= 1) {
            bool voiceMemos = false;
            // Looks through every album, entry 0 included, because one album of this name changes
            // the title of the whole section.
            for (long i = 0; i < pod->m_PhotoAlbums.count; i++) {
                auto* album = static_cast<PhotoAlbum*>(pod->m_PhotoAlbums.Get(i));
                if (album && album->m_strName == "Voice Memos")
                    voiceMemos = true;
            }
            auto* root = static_cast<PhotoAlbum*>(pod->m_PhotoAlbums.Get(0));
            wxTreeItemId item =
                AddNode(device, voiceMemos ? _("Photos & Voice Memos") : _("Photos"), 12,
                        CHECK_ALL, NODE_PHOTO_ALBUM, root, root);
            AddPhotolist(item, pod, root);
        }
        // Expanded and selected last, when all the sections are in place.
        m_tree->Expand(device);
        m_tree->SelectItem(device, wxTreeItemId(), true);
        break;
    }
    // The device is found by comparing addresses. It is never read in this case, so the code does
    // not depend on its contents still being there.
    case IPC_DEVICE_REMOVED: {
        wxTreeItemIdValue cookie;
        wxTreeItemId node;
        for (wxTreeItemId item = m_tree->GetFirstChild(m_rootId, cookie); item.IsOk();
             item = m_tree->GetNextChild(m_rootId, cookie)) {
            auto* data = static_cast<SItemData*>(m_tree->GetItemData(item));
            if (data && data->m_pData == pod) {
                node = item;
                break;
            }
        }
        if (node.IsOk()) {
            // The filter bar and the list work on the device's records, so both are emptied before
            // its nodes go.
            m_filterBar.FillListData(nullptr, nullptr, nullptr, nullptr);
            m_list->SetPlaylist(nullptr);
            m_list->m_pNodeData = nullptr;
            m_list->Refresh();
            // The selection moves off the node before it is deleted. With devices A, B and C,
            // removing A selects B, and removing B or C selects A.
            wxTreeItemId next = m_tree->GetFirstChild(m_rootId, cookie);
            if (next == node)
                next = m_tree->GetNextSibling(node);
            m_tree->SelectItem(next, wxTreeItemId(), true);
            // The shown node may lie anywhere below the device, so the walk climbs from it towards
            // the root. Meeting the device's node on the way means the shown data is about to be
            // deleted with the subtree, and the pointer is cleared first.
            if (m_pShownNode) {
                for (wxTreeItemId item = m_pShownNode->GetId(); item.IsOk();
                     item = m_tree->GetItemParent(item))
                    if (item == node) {
                        m_pShownNode = nullptr;
                        break;
                    }
            }
            m_tree->DeleteChildren(node);
            m_tree->Delete(node);
        }
        if (m_tree->GetCount() == 0) {
            // The gone device's summary and totals go with it.
            m_statusBar->SetStatusText(wxEmptyString, 0);
            ShowCheckTotals();
            ShowInfoFile(harbex::ui::ResourcesDir() + "connect.htm");
        }
        break;
    }
    case IPC_REFRESH:
        ShowCheckTotals();
        break;
    default:
        break;
    }
}

void HarbexFrame::ShowCheckTotals() {
    const wxString text = CheckTotalsText();
    m_statusBar->SetStatusText(text, 1);
    // The totals get the width they need and the list summary the rest:
    // sharing the width equally clipped the totals of a large device in an
    // 800-pixel window.
    int widths[3] = {-1, -1, 100};
    // A negative width is a share of the space left over, a positive one is fixed. With totals to
    // show, field 1 is fixed and field 0 takes all the rest beside the 100-pixel third field;
    // without them the first two fields share equally.
    if (!text.empty())
        widths[1] = m_statusBar->GetTextExtent(text).GetWidth() + 2 * kStatusTextMargin;
    m_statusBar->SetStatusWidths(3, widths);
}

wxString HarbexFrame::CheckTotalsText() {
    if (g_totalSongs == 0)
        return wxString();
    const double totalKB = double(g_totalSize + g_totalPhotoSize);
    const double checkedKB = double(g_checkedSize);
    // The total alone picks the unit, and both numbers use it. A total of 2097152 KB is 2048 MB,
    // above 1024, so it shows as 2.00 GB and a checked 524288 KB as 0.50. Exactly 1048576 KB is
    // not above the limit and shows as 1024.00 MB.
    const bool gigabytes = totalKB / 1024 > 1024;
    const double divisor = gigabytes ? 1048576.0 : 1024.0;
    return wxString::Format(_("Total Checked: %ld / %ld"), long(g_checkedSongs),
                            long(g_totalSongs + g_totalPhotos)) +
           ", " +
           wxString::Format(_("File Size: %.2lf / %.2lf %s"), checkedKB / divisor,
                            totalKB / divisor, gigabytes ? "GB" : "MB");
}

void HarbexFrame::ShowList() {
    m_list->Show();
    m_panelInfo->Hide();
    // Showing and hiding do not move the neighbours by themselves; the sizer has to give the list
    // the room of the hidden pane.
    m_panelList->GetSizer()->Layout();
}

namespace {

// Appends the nodes of parent's children, and theirs, in list order.
void AddListChildren(HarbexFrame* frame, const wxTreeItemId& parentItem, const iPlaylist* parent,
                     const ChildBuckets& buckets,
                     const std::function<wxTreeItemId(const wxTreeItemId&, iPlaylist*)>& add) {
    // Goes depth first: a root holding folder F with playlist P inside, and then playlist Q,
    // yields F, P under F, then Q. A folder without children has no bucket and ends the descent.
    // The parent links must form no loop, as nothing else stops the recursion.
    const auto found = buckets.find(parent);
    if (found == buckets.end())
        return;
    for (iPlaylist* child : found->second) {
        const wxTreeItemId item = add(parentItem, child);
        if (child->m_bFolder)
            AddListChildren(frame, item, child, buckets, add);
    }
}

}  // namespace

// Adds nothing when parent is null or no folder. The buckets live only for this call, and the
// nodes keep pointers to the device's own lists, not to the buckets.
void HarbexFrame::AddPlaylist(wxTreeItemId& parentItem, CXiPod* pod, iPlaylist* parent) {
    if (!parent || !parent->m_bFolder || pod->m_Playlists.count == 0)
        return;
    const ChildBuckets buckets = BucketByParent(pod->m_Playlists);
    AddListChildren(this, parentItem, parent, buckets,
                    [this](const wxTreeItemId& under, iPlaylist* list) {
                        return AddNode(under, list->m_strName, list->m_bFolder ? 0 : 2, CHECK_ALL,
                                       NODE_PLAYLIST, list, list);
                    });
}

// Works as AddPlaylist does, over the separate smart playlist array, and its nodes start unchecked
// like their section node.
void HarbexFrame::AddSmartPlaylist(wxTreeItemId& parentItem, CXiPod* pod, iPlaylist* parent) {
    if (!parent || !parent->m_bFolder || pod->m_SmartPlaylists.count == 0)
        return;
    const ChildBuckets buckets = BucketByParent(pod->m_SmartPlaylists);
    AddListChildren(this, parentItem, parent, buckets,
                    [this](const wxTreeItemId& under, iPlaylist* list) {
                        return AddNode(under, list->m_strName, list->m_bFolder ? 0 : 3, CHECK_NONE,
                                       NODE_SMART_PLAYLIST, list, list);
                    });
}

// Album 0 is the section node itself, so the albums start at 1. They all hang directly under the
// section, even when one is marked as a folder.
void HarbexFrame::AddPhotolist(wxTreeItemId& parentItem, CXiPod* pod, PhotoAlbum*) {
    if (pod->m_PhotoAlbums.count < 2)
        return;
    // A device without photos gets no album nodes: an expander over albums
    // that hold nothing would lead nowhere.
    bool any = false;
    // Stops at the first album that holds an item; one is enough to show them all.
    for (long i = 1; i < pod->m_PhotoAlbums.count && !any; i++) {
        auto* album = static_cast<PhotoAlbum*>(pod->m_PhotoAlbums.Get(i));
        any = album && album->m_Items.count > 0;
    }
    if (!any)
        return;
    for (long i = 1; i < pod->m_PhotoAlbums.count; i++) {
        auto* album = static_cast<PhotoAlbum*>(pod->m_PhotoAlbums.Get(i));
        if (!album)
            continue;
        AddNode(parentItem, album->m_strName, album->m_bFolder ? 0 : 12, CHECK_ALL,
                NODE_PHOTO_ALBUM, album, album);
    }
}

void HarbexFrame::OnTvnSelchangedTree1(wxTreeEvent& event) {
    const wxTreeItemId item = event.GetItem();
    // The list is detached first. SetFilter then only stores the emptied text and returns, instead
    // of filtering the old node's records once more, and no search text carries over to the new
    // node.
    m_list->SetPlaylist(nullptr);
    m_searchFilter->Clear();
    m_list->SetFilter(m_searchFilter->GetValue());
    if (!item.IsOk()) {
        m_list->Refresh();
        // Nothing selected: no list, so no summary of one.
        m_statusBar->SetStatusText(wxEmptyString, 0);
        m_bSongView = false;
        RedrawColumnBrowser();
        return;
    }
    auto* data = static_cast<SItemData*>(m_tree->GetItemData(item));
    const wxTreeItemId parent = m_tree->GetItemParent(item);
    // A direct child of the root is a device: it has a summary page instead of a list, so the
    // columns go too.
    if (parent == m_rootId) {
        m_pShownNode = data;
        m_list->SetPlaylist(nullptr);
        if (m_nColumnSet != COLUMNS_NONE)
            m_list->DeleteAllColumns();
        m_nColumnSet = COLUMNS_NONE;
        m_statusBar->SetStatusText(wxEmptyString, 0);
        if (data && data->m_nKind == NODE_DEVICE && data->m_pData)
            ShowiPodInfo(static_cast<CXiPod*>(data->m_pData));
        m_bSongView = false;
    } else {
        m_list->Hide();
        m_list->Show();
        m_panelInfo->Hide();
        m_panelList->Layout();
        if (!data)
            return;
        switch (data->m_nKind) {
        case NODE_MEDIA:
        case NODE_PLAYLIST:
        case NODE_SMART_PLAYLIST:
        case NODE_BOOKS: {
            const int set = data->m_nKind == NODE_BOOKS ? COLUMNS_BOOKS : COLUMNS_SONGS;
            m_bSongView = true;
            // Columns are rebuilt only when the set changes, so going from one song list to
            // another leaves them as they are.
            if (m_nColumnSet != set)
                ApplyColumnSet(m_list, set);
            m_nColumnSet = set;
            m_pShownNode = data;
            // The list control reads its records as songs or photos by this node's kind, so it
            // must be set before the records are handed over.
            m_list->m_pNodeData = data;
            m_filterBar.FillListData(static_cast<iPlaylist*>(data->m_pData), nullptr, nullptr,
                                     nullptr);
            SetPlaylist(static_cast<ListBase*>(data->m_pData));
            m_bBrowserBuilt = true;
            break;
        }
        case NODE_PHOTO_ALBUM: {
            m_bSongView = false;
            if (m_nColumnSet != COLUMNS_PHOTOS)
                ApplyColumnSet(m_list, COLUMNS_PHOTOS);
            m_nColumnSet = COLUMNS_PHOTOS;
            m_pShownNode = data;
            m_list->m_pNodeData = data;
            if (auto* album = static_cast<PhotoAlbum*>(data->m_pData)) {
                m_filterBar.FillListData(nullptr, nullptr, nullptr, nullptr);
                SetPlaylist(album);
                m_statusBar->SetStatusText(
                    wxString::Format(_("%ld item(s)"), long(album->m_Items.count)), 0);
                // The album is put into the sort column and direction already in force.
                SortColumn(m_nSortColumn, m_bSortAscending);
            } else {
                m_list->SetPlaylist(nullptr);
                m_statusBar->SetStatusText(wxEmptyString, 0);
            }
            break;
        }
        default:
            // Any other kind shows nothing: no list and no summary.
            m_statusBar->SetStatusText(wxEmptyString, 0);
            break;
        }
        m_list->Show();
        const wxTreeItemId grandParent = m_tree->GetItemParent(parent);
        auto* deviceData = static_cast<SItemData*>(m_tree->GetItemData(parent));
        // True for a section node, one level below the device. Photo and playlist sections show a
        // hint page there; media and book sections get no hint and keep their list.
        if (grandParent == m_rootId && deviceData && deviceData->m_pData) {
            auto* pod = static_cast<CXiPod*>(deviceData->m_pData);
            wxString hint;
            // The counts leave out entry 0, the section's own root: five playlist entries are
            // announced as four.
            if (data->m_nKind == NODE_PHOTO_ALBUM)
                hint = wxString::Format(
                    _("<html><body>There are %ld photo(s) in %ld album(s).<br />Please click "
                      "album in left tree view and check photos that you want to "
                      "copy.</body></html>"),
                    long(pod->m_Photos.count), long(pod->m_PhotoAlbums.count - 1));
            else if (data->m_nKind == NODE_SMART_PLAYLIST)
                hint = wxString::Format(
                    _("<html><body>There are %ld smart playlist(s).<br />Please check smart "
                      "playlist(s) that you want to copy in left tree view.</body></html>"),
                    long(pod->m_SmartPlaylists.count - 1));
            else if (data->m_nKind == NODE_PLAYLIST)
                hint = wxString::Format(
                    _("<html><body>There are %ld playlist(s).<br />Please check playlist(s) "
                      "that you want to copy in left tree view.</body></html>"),
                    long(pod->m_Playlists.count - 1));
            // The hint takes the place of the list that was filled above, so the song view flag
            // set there is taken back.
            if (!hint.empty()) {
                m_bSongView = false;
                m_list->Hide();
                m_htmlInfo->SetPage(hint);
                m_panelInfo->Show();
                m_panelList->Layout();
            }
        }
    }
    m_list->Refresh();
    RedrawColumnBrowser();
}

void HarbexFrame::OnTreeColBeginDrag(wxListEvent& event) {
    if (event.GetColumn() == 1)
        event.Veto();
}
