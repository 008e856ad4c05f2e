// Read-ahead threads: read a local file or a device file chunk by chunk into
// a buffer, driven by four semaphores of the consumer.
//
// Hand-over: the consumer posts `request`; the thread reads the next chunk,
// sets the count (bytes read, 0 at the end, negative on a failed read) and
// posts `ready`. The consumer touches the buffer and the count only between
// a post of `ready` and its next post of `request`. A request that finds the
// count at 0 or below, or a post of `stop`, ends the thread, which then posts
// `finished`.
//
// The threads are joinable: whoever runs one calls Wait() before deleting
// it, so the buffer never goes while the thread may still use it.
#pragma once

#include <libimobiledevice/afc.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <cstdio>

class CiFuse;

class CProducerThread : public wxThread {
public:
    CProducerThread(wxSemaphore* request, wxSemaphore* ready, wxSemaphore* finished, wxSemaphore* stop);
    ~CProducerThread() override;
    CProducerThread(const CProducerThread&) = delete;
    CProducerThread& operator=(const CProducerThread&) = delete;

    // The source is open and the buffer exists.
    virtual bool IsOK() = 0;

    const char* GetBuffer() const { return m_pBuffer; }
    int GetCount() const { return m_nCount; }
    size_t GetChunkSize() const { return m_nChunk; }

protected:
    ExitCode Entry() override;
    // Reads the next chunk into the buffer: bytes read, 0 at the end,
    // negative on failure.
    virtual int ReadChunk() = 0;
    void AllocateBuffer(size_t chunk);

    wxSemaphore* m_pRequest;
    wxSemaphore* m_pReady;
    wxSemaphore* m_pFinished;
    wxSemaphore* m_pStop;
    char* m_pBuffer;
    int m_nCount;
    size_t m_nChunk;
};

class CFileProducerThread : public CProducerThread {
public:
    // size: the file's size in MiB, which chooses the chunk size.
    CFileProducerThread(const wxString& path, long size, wxSemaphore* request, wxSemaphore* ready,
                        wxSemaphore* finished, wxSemaphore* stop);
    ~CFileProducerThread() override;
    bool IsOK() override;
    // Chunk size in bytes for a file of size MiB.
    static size_t ChunkSize(long size);

protected:
    int ReadChunk() override;

private:
    FILE* m_pFile;
};

class CFuseProducerThread : public CProducerThread {
public:
    CFuseProducerThread(CiFuse* fuse, const wxString& path, long size, wxSemaphore* request, wxSemaphore* ready,
                        wxSemaphore* finished, wxSemaphore* stop);
    ~CFuseProducerThread() override;
    bool IsOK() override;
    static size_t ChunkSize(long size);

protected:
    int ReadChunk() override;

private:
    uint64_t m_hFile;
    CiFuse* m_pFuse;
    uint64_t m_nOffset;
};
