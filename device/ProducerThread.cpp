// Read-ahead threads over a local file and over a device file read with AFC.
#include "ProducerThread.h"

#include "CiFuse.h"

#include <wx/crt.h>

#include <climits>
#include <cstdlib>

namespace {

// Runs the request and ready loop in one base class and leaves opening, reading and closing of the
// source to two subclasses. Each subclass constructor opens its source and allocates a buffer
// sized by ChunkSize, so IsOK can be asked before the thread runs. Entry then calls the subclass's
// ReadChunk once per request.
constexpr size_t kMiB = size_t(1) << 20;
// How long a thread waits for a request before it looks at the stop
// semaphore again.
constexpr unsigned long kPollMs = 50;

// Takes half the size in MiB, rounded up, to at least 1 and capped at large. With limit 50 and
// large 25, size 7 gives 4 MiB, 0 gives 1 MiB, and 50 and 51 both give 25 MiB.
size_t ChunkMiB(long size, long limit, long large) {
    long n = size > limit ? large : (size + 1) / 2;
    if (n <= 0)
        n = 1;
    return static_cast<size_t>(n) * kMiB;
}

}  // namespace

CProducerThread::CProducerThread(wxSemaphore* request, wxSemaphore* ready, wxSemaphore* finished,
                                 wxSemaphore* stop)
    : wxThread(wxTHREAD_JOINABLE),
      m_pRequest(request),
      m_pReady(ready),
      m_pFinished(finished),
      m_pStop(stop),
      m_pBuffer(nullptr),
      m_nCount(1),
      m_nChunk(0) {}

CProducerThread::~CProducerThread() {
    free(m_pBuffer);
}

void CProducerThread::AllocateBuffer(size_t chunk) {
    m_nChunk = chunk;
    m_pBuffer = static_cast<char*>(malloc(chunk));
}

wxThread::ExitCode CProducerThread::Entry() {
    m_nCount = 1;
    while (m_pStop->TryWait() == wxSEMA_BUSY) {
        if (m_pRequest->WaitTimeout(kPollMs) != wxSEMA_NO_ERROR)
            continue;
        // The final count of 0 or below was already announced with a ready post. The request after
        // it ends the thread without another one, so the consumer must not wait for ready again.
        if (m_nCount <= 0)
            break;
        m_nCount = ReadChunk();
        m_pReady->Post();
    }
    m_pFinished->Post();
    return 0;
}

size_t CFileProducerThread::ChunkSize(long size) {
    return ChunkMiB(size, 50, 25);
}

CFileProducerThread::CFileProducerThread(const wxString& path, long size, wxSemaphore* request,
                                         wxSemaphore* ready, wxSemaphore* finished, wxSemaphore* stop)
    : CProducerThread(request, ready, finished, stop), m_pFile(wxFopen(path, wxT("rb"))) {
    AllocateBuffer(ChunkSize(size));
}

CFileProducerThread::~CFileProducerThread() {
    if (m_pFile)
        fclose(m_pFile);
}

bool CFileProducerThread::IsOK() {
    return m_pFile && m_pBuffer;
}

int CFileProducerThread::ReadChunk() {
    if (!m_pFile || !m_pBuffer)
        return -1;
    // Bytes read before an error are still delivered; the stream's error flag stays set, so the
    // next empty read returns -1.
    const size_t got = fread(m_pBuffer, 1, m_nChunk, m_pFile);
    // A failed read must not look like the end of the file.
    if (got == 0 && ferror(m_pFile))
        return -1;
    return static_cast<int>(got);
}

size_t CFuseProducerThread::ChunkSize(long size) {
    return ChunkMiB(size, 40, 20);
}

CFuseProducerThread::CFuseProducerThread(CiFuse* fuse, const wxString& path, long size, wxSemaphore* request,
                                         wxSemaphore* ready, wxSemaphore* finished, wxSemaphore* stop)
    : CProducerThread(request, ready, finished, stop), m_hFile(0), m_pFuse(fuse), m_nOffset(0) {
    // A handle of 0 stands for "not open" in IsOK and the destructor. The fuse object is borrowed
    // and must outlive this thread object.
    if (m_pFuse && m_pFuse->m_pAfc)
        afc_file_open(m_pFuse->m_pAfc, path.utf8_str(), AFC_FOPEN_RDONLY, &m_hFile);
    AllocateBuffer(ChunkSize(size));
}

CFuseProducerThread::~CFuseProducerThread() {
    if (m_hFile != 0 && m_pFuse && m_pFuse->m_pAfc)
        afc_file_close(m_pFuse->m_pAfc, m_hFile);
}

bool CFuseProducerThread::IsOK() {
    return m_hFile != 0 && m_pBuffer;
}

int CFuseProducerThread::ReadChunk() {
    if (!m_pBuffer || !m_pFuse)
        return -1;
    afc_error_t err = afc_file_seek(m_pFuse->m_pAfc, m_hFile, static_cast<int64_t>(m_nOffset), SEEK_SET);
    // The negated AFC code reaches the consumer through GetCount.
    if (err != AFC_E_SUCCESS)
        return -static_cast<int>(err);
    uint32_t got = 0;
    err = afc_file_read(m_pFuse->m_pAfc, m_hFile, m_pBuffer, static_cast<uint32_t>(m_nChunk), &got);
    if (err != AFC_E_SUCCESS)
        return -static_cast<int>(err);
    // Advances by the bytes received, not the chunk size, so a short read continues where it
    // stopped.
    m_nOffset += got;
    return static_cast<int>(got);
}
