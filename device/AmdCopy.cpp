// The copy engine: one device file to one local file over AFC, and the copy
// wrappers that keep its outcome in the connection's error state.
//
// Debian's libimobiledevice 1.3.0 miscounts when the device vanishes inside
// a data packet: afc_file_read then reports bytes it never received, and
// when more was asked than the packet holds it reads past its own buffer.
// So no read asks for more than the bytes that remain, reading goes on past
// the file's size until a read gives 0 (a vanished device fails that read),
// and a total that differs from the size fails the copy: the program's one
// copy loop with an AFC read as its step. The local file is written under a
// temporary name and renamed into place only on success. Every request of
// a copy has the device deadline: a device that gives no answer within it
// has its sockets cut, and the copy fails as one that did not answer.
#include "AmdConnection.h"

#include "CiDevice.h"
#include "CiFuse.h"
#include "DeviceAppHooks.h"
#include "DeviceDeadline.h"
#include "MuxSockets.h"
#include "LocalFile.h"
#include "CopyLoop.h"
#include "SafePath.h"
#include "SafeWriter.h"
#include "TempFile.h"

#include <libimobiledevice/afc.h>
#include <wx/defs.h>
#include <wx/log.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// Closes the device file; the writer drops the temporary local file unless
// it was committed.
class CopyState {
public:
    explicit CopyState(afc_client_t afc) : afc_(afc) {}
    ~CopyState() {
        writer_.Abandon();
        if (handle_)
            afc_file_close(afc_, handle_);
    }
    CopyState(const CopyState&) = delete;
    CopyState& operator=(const CopyState&) = delete;

    uint64_t handle_ = 0;
    harbex::io::SafeWriter writer_;

private:
    afc_client_t afc_;
};

}  // namespace

bool CAmdConnection::copyFromDevice(const wxString& devicePath, const wxString& localPath, bool skipMissing,
                                    COPY_PROGRESS_CALLBACK callback, wxString& errorText,
                                    void* context, uint64_t maxSize) {
    wxLogNull quiet;
    if (AttachEnding())
        return false;
    const std::string source(devicePath.utf8_str());
    const std::string target(localPath.utf8_str());

    // A path that would leave its folders ("..", "." or empty components)
    // is refused before the device is asked about it.
    if (!harbex::io::IsPlainAbsolute(source)) {
        m_nAttrError = 0;
        errorText = "Could not open source file: " + devicePath +
                    wxString::Format("\nError code: %ld", static_cast<long>(AFC_E_PERM_DENIED));
        return false;
    }
    const auto silent = [&] {
        if (!m_bSilent)
            return false;
        errorText = NoAnswerText(devicePath);
        return true;
    };
    if (silent())
        return false;
    // Armed over the device's requests only: the local flush and naming
    // at the end may take longer than a device may.
    std::optional<harbex::io::DeviceDeadline> deadline(std::in_place, CutThisDevice());
    long status = 0;
    const long size = QuerySize(source.c_str(), &status);
    m_nAttrError = status;
    if (silent())
        return false;
    if (status != 0) {
        errorText = "Could not open file: " + devicePath + wxString::Format("\nError code: %ld", status);
        return false;
    }
    // More than its reader would take: not a byte of it is moved.
    if (maxSize > 0 && static_cast<uint64_t>(size) > maxSize) {
        errorText = wxString::Format("The device file %s is %ld bytes, more than the %llu bytes it may have: it "
                                     "was not copied.",
                                     devicePath, size, static_cast<unsigned long long>(maxSize));
        DeviceNotifyMessage(errorText, "Message", wxOK | wxCENTRE);
        return false;
    }
    if (AttachEnding())
        return false;
    afc_client_t afc = m_pFuse ? m_pFuse->m_pAfc : nullptr;
    CopyState state(afc);

    deadline->Renew();
    afc_error_t err = afc_file_open(afc, source.c_str(), AFC_FOPEN_RDONLY, &state.handle_);
    if (silent())
        return false;
    if (err != AFC_E_SUCCESS) {
        state.handle_ = 0;
        if (skipMissing)
            return true;
        errorText = "Could not open source file: " + devicePath +
                    wxString::Format("\nError code: %ld", static_cast<long>(err));
        return false;
    }
    deadline->Renew();
    err = afc_file_seek(afc, state.handle_, 0, SEEK_SET);
    if (silent())
        return false;
    if (err != AFC_E_SUCCESS) {
        if (skipMissing)
            return true;
        errorText = "Could not seek source file: " + devicePath +
                    wxString::Format("\nError code: %ld", static_cast<long>(err));
        return false;
    }

    if (!state.writer_.OpenMakingFolders(target)) {
        errorText = "Could not open file for writing.\n";
        return false;
    }

    std::unique_ptr<char[]> buffer(new char[kChunk]);
    afc_error_t readError = AFC_E_SUCCESS;
    // At the expected end one byte more is asked for: the answer must be 0.
    const harbex::io::CopyStep step = [&](int out, size_t ask) -> long long {
        uint32_t got = 0;
        deadline->Renew();
        readError = afc_file_read(afc, state.handle_, buffer.get(), static_cast<uint32_t>(ask), &got);
        if (readError != AFC_E_SUCCESS)
            return harbex::io::kStepReadFailed;
        if (got > ask)
            return harbex::io::kStepTooMuch;
        if (got > 0 && !harbex::io::WriteAll(out, buffer.get(), got))
            return harbex::io::kStepWriteFailed;
        return got;
    };
    const uint64_t expected = size > 0 ? static_cast<uint64_t>(size) : 0;
    harbex::io::CopyPlan plan;
    plan.size = expected;
    plan.step = kChunk;
    plan.confirmEnd = true;
    plan.cancelled = [this] { return Cancelled() || AttachEnding(); };
    if (callback)
        plan.progress = [&](uint64_t done) { callback(size, static_cast<long>(done), context); };
    const harbex::io::CopyResult result = harbex::io::RunCopy(step, state.writer_.fd(), plan);
    // A cut socket fails the read that waited; a silent device's file is
    // never taken, whatever the read gave.
    if (silent())
        return false;
    switch (result.end) {
    case harbex::io::CopyEnd::Done:
        break;
    case harbex::io::CopyEnd::Cancelled:
    case harbex::io::CopyEnd::NoAnswer:
        return false;
    case harbex::io::CopyEnd::ReadFailed:
        errorText = "Error while reading: " + devicePath +
                    wxString::Format("\n Error Code: %ld\n", static_cast<long>(readError));
        return false;
    case harbex::io::CopyEnd::WriteFailed:
        errorText = "Error while writing file.\n";
        return false;
    case harbex::io::CopyEnd::Long:
        errorText = "Error while reading: " + devicePath +
                    wxString::Format("\nThe device sent more than the file's %llu bytes.\n",
                                     static_cast<unsigned long long>(expected));
        return false;
    case harbex::io::CopyEnd::Short:
        errorText = "Error while reading: " + devicePath +
                    wxString::Format("\nThe device sent %llu of %llu bytes.\n",
                                     static_cast<unsigned long long>(result.done),
                                     static_cast<unsigned long long>(expected));
        return false;
    }
    deadline->Renew();
    afc_file_close(afc, state.handle_);
    state.handle_ = 0;
    deadline.reset();
    if (!state.writer_.CloseForPath()) {
        errorText = "Error while writing file.\n";
        return false;
    }
    if (!state.writer_.Commit()) {
        errorText = "Could not open file for writing.\n";
        return false;
    }
    return true;
}

std::function<void()> CAmdConnection::CutThisDevice() {
    const CiDevice* device = m_pFuse ? m_pFuse->m_pDevice : nullptr;
    std::function<void()> cut = CutDevice(device ? device->m_hDevice : nullptr);
    return [this, cut] {
        m_bSilent = true;
        cut();
    };
}

wxString CAmdConnection::NoAnswerText(const wxString& devicePath) {
    return wxString(harbex::io::kNoAnswerText) + "\n" + devicePath;
}

int CAmdConnection::CopyOutcome(bool ok) {
    if (ok)
        return kErrorNone;
    return m_bSilent ? kErrorNoAnswer : kErrorCopy;
}

bool CAmdConnection::GetFile(const wxString& devicePath, const wxString& mirrorPath, bool skipMissing,
                             uint64_t maxSize) {
    SetError(kErrorNone, wxString());
    wxString text;
    bool ok = copyFromDevice(devicePath, m_strMirror + "/" + mirrorPath, skipMissing, nullptr, text, nullptr,
                             maxSize);
    SetError(CopyOutcome(ok), text);
    return ok;
}

bool CAmdConnection::GetFileEx(const wxString& devicePath, const wxString& localPath, bool skipMissing,
                               COPY_PROGRESS_CALLBACK callback, void* context) {
    SetError(kErrorNone, wxString());
    wxString text;
    bool ok = copyFromDevice(devicePath, localPath, skipMissing, callback, text, context);
    SetError(CopyOutcome(ok), text);
    return ok;
}

bool CAmdConnection::GetFsFile(const wxString& devicePath, const wxString& localPath, bool skipMissing) {
    return GetFileEx(devicePath, localPath, skipMissing, nullptr, nullptr);
}
