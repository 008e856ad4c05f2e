// The main window's column-browser handlers and the picture preview: the
// selected row's cover art or photo, scaled down to fit its pane.
#include "HarbexFrame.h"

#include <wx/image.h>

#include "HarbexApp.h"
#include "ListBase.h"
#include "Records.h"
#include "SItemData.h"
#include "StatTreeCtrl.h"
#include "XiPod.h"
#include "itdb_itunesdb.h"

void HarbexFrame::OnGeresSelected(wxCommandEvent& event) {
    m_filterBar.OnGeresSelected(event);
}

void HarbexFrame::OnArtistSelected(wxCommandEvent& event) {
    m_filterBar.OnArtistSelected(event);
}

void HarbexFrame::OnAlbumSelected(wxCommandEvent& event) {
    m_filterBar.OnAlbumSelected(event);
}

// Remembers the row and puts the preview off by previewDelayMs. StartOnce restarts a running
// timer, so moving quickly through the list loads a picture only for the row where the selection
// rests. A delay of zero or less shows it at once.
void HarbexFrame::OnMainListSelected(wxListEvent& event) {
    event.Skip();
    const long row = event.GetIndex();
    if (row < 0)
        return;
    m_nPreviewRow = row;
    const int delayMs = g_startOptions.previewDelayMs;
    if (delayMs <= 0) {
        ShowPreviewOf(row);
        return;
    }
    m_previewTimer.StartOnce(delayMs);
}

void HarbexFrame::OnPreviewTimer(wxTimerEvent&) {
    ShowPreviewOf(m_nPreviewRow);
}

namespace {

// The picture of a record, or null; made says whether the caller must
// delete the returned photo.
Photo* PictureOf(CXiPod* pod, int kind, CheckedRecord* record, bool& made) {
    made = false;
    // The record is itself the photo here, so made stays false and the caller must not delete it.
    // Every other kind is cast to Song unchecked, so kind has to match the list the record came
    // from.
    if (kind == NODE_PHOTO_ALBUM)
        return static_cast<Photo*>(record);
    auto* song = static_cast<Song*>(record);
    Itdb_Track* track = song->m_pTrack;
    if (!track || track->has_artwork != 1 || !track->artwork)
        return nullptr;
    // A temporary photo wraps the track's artwork for GetPhotoData; a thumb set afterwards is the
    // sign of success.
    auto* photo = new Photo();
    photo->m_nSizeKB = 0;
    photo->m_bCounts = true;
    photo->m_bChecked = false;
    photo->m_pArtwork = track->artwork;
    pod->GetPhotoData(track->artwork, photo);
    if (!photo->m_pThumb) {
        delete photo;
        return nullptr;
    }
    made = true;
    return photo;
}

}  // namespace

void HarbexFrame::ShowPreviewOf(long row) {
    if (row < 0)
        return;
    CheckedRecord* record = m_list->RecordAt(row);
    if (!record)
        return;
    const wxTreeItemId selected = m_tree->GetSelection();
    if (!selected.IsOk())
        return;
    auto* data = static_cast<SItemData*>(m_tree->GetItemData(selected));
    // A device node's data is a CXiPod, not a ListBase, so it has to be turned away before the
    // cast below.
    if (!data || data->m_nKind == NODE_DEVICE || !data->m_pData)
        return;
    auto* list = static_cast<ListBase*>(data->m_pData);
    CXiPod* pod = list->m_pPod;
    if (!pod)
        return;

    bool made = false;
    Photo* photo = PictureOf(pod, data->m_nKind, record, made);
    bool shown = false;
    if (photo && !photo->m_bVoiceMemo) {
        delete m_pPreviewImage;
        m_pPreviewImage = new wxImage();
        // ResizePreview reuses the scaled bitmap by size alone. Without this reset, a new picture
        // with the same target size would show the previous one.
        m_bmpScaled = wxBitmap();
        pod->Photo2Image(photo, m_pPreviewImage);
        if (m_pPreviewImage->IsOk()) {
            wxSize size = m_bmpPreview->GetContainingSizer()->GetSize();
            ResizePreview(size);
            shown = true;
        }
    }
    // Reached with no picture, with a voice memo and when the conversion gave no valid image.
    if (!shown) {
        // A row without a picture also drops the kept one, so that a later
        // resize of the pane does not bring back another row's picture.
        delete m_pPreviewImage;
        m_pPreviewImage = nullptr;
        m_bmpScaled = wxBitmap();
        m_bmpPreview->SetBitmap(wxNullBitmap);
    }
    m_bmpPreview->GetContainingSizer()->Layout();
    if (made)
        delete photo;
}

// Scales from the kept full-size image each time, so repeated resizes lose no quality. A picture
// smaller than the pane is not enlarged.
void HarbexFrame::ResizePreview(wxSize& size) {
    if (!m_pPreviewImage || !m_pPreviewImage->IsOk())
        return;
    const int W = size.GetWidth(), H = size.GetHeight();
    const int w = m_pPreviewImage->GetWidth(), h = m_pPreviewImage->GetHeight();
    if (W <= 0 || H <= 0) {
        m_bmpPreview->SetBitmap(wxNullBitmap);
        return;
    }
    int tw = w, th = h;
    if (w > W || h > H) {
        const float rw = float(w) / float(W);
        const float rh = float(h) / float(H);
        // The side with the larger ratio limits the scale: 600 x 400 in a 300 x 300 pane gives rw
        // 2 and rh 1.33, so the target is 300 x 200.
        if (rw > rh) {
            tw = W;
            th = int(float(h) / rw);
        } else if (rh > rw) {
            tw = int(float(w) / rh);
            th = H;
        } else {
            tw = W;
            th = H;
        }
    }
    // Truncation can bring a very thin picture to nothing: 1000 x 2 in 100 x 100 gives a height of
    // int(0.2) = 0, which Scale does not accept.
    if (tw <= 0 || th <= 0) {
        m_bmpPreview->SetBitmap(wxNullBitmap);
        return;
    }
    // The scaled bitmap is kept: a resize to the same target reuses it.
    const wxSize target(tw, th);
    if (!m_bmpScaled.IsOk() || m_scaledFor != target) {
        if (tw == w && th == h)
            m_bmpScaled = wxBitmap(*m_pPreviewImage, -1, 1.0);
        else
            m_bmpScaled = wxBitmap(m_pPreviewImage->Scale(tw, th, wxIMAGE_QUALITY_HIGH));
        m_scaledFor = target;
    }
    m_bmpPreview->SetBitmap(m_bmpScaled);
}

void HarbexFrame::OnPreviewSize(wxSizeEvent& event) {
    wxSize size = event.GetSize();
    ResizePreview(size);
    if (wxSizer* sizer = m_bmpPreview->GetContainingSizer())
        sizer->Layout();
    m_panelPreview->Refresh(true, nullptr);
    event.Skip();
}
