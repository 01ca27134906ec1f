// Reading the programmed pages back: proof that the flash holds what the page memory
// holds, against a line that changed bits on the way.
#include <string>

#include "CVandrelDlg.h"
#include "FirmwareImage.h"
#include "FormatText.h"
#include "kv_M32C87serial.h"

int CVandrelDlg::VerifyPages() {
    Log("vandrelDlg: Verify");
    int verified = 0;
    char flash[kPageSize];
    for (int i = 0;; ++i) {
        int address = 0;
        const unsigned char* page = image->GetPage(i, address);
        if (page == nullptr) {
            break;
        }
        if (!image->PageHasData(page)) {
            continue;
        }
        const int received = device->ReadPage(address, flash, kPageSize);
        int offset = 0;
        while (offset < received && static_cast<unsigned char>(flash[offset]) == page[offset]) {
            ++offset;
        }
        if (offset < kPageSize) {
            // A short answer differs where it stops.
            statusText = std::string(Text(IDS_UPLOAD_ERROR)) +
                         FormatText("[ 0x%06X]", static_cast<unsigned>(address + offset));
            Log(statusText);
            Refresh();
            return 1;
        }
        ++verified;
        window.PumpWaitingMessages();
        // Every page is written: a stop ends only the read-back, and the update is
        // reported as written but not verified.
        StopPointAfterErase();
        if (verifyStopped) {
            Log(FormatText("vandrelDlg: Verify stopped after %d pages", verified));
            return 0;
        }
    }
    Log(FormatText("vandrelDlg: Verified %d pages", verified));
    return 0;
}
