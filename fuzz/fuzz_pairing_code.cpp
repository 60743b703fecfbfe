// Pairing codes as typed or scanned: the code field's formatting and each admitting screen's
// reading of a text, for any input.
#include "core/membership/admission.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString formatted = Admission::formatCodeInput(text);
    // The field never shows more than three groups of four and their two dashes.
    if (formatted.size() > Admission::kCodeCharacters + 2)
        std::abort();
    if (Admission::formatCodeInput(formatted) != formatted)
        std::abort();
    for (auto screen : {Admission::CodeScreen::mainPage, Admission::CodeScreen::groupList,
                        Admission::CodeScreen::profile}) {
        const auto code = Admission::codeFromText(screen, text);
        if (code && !text.startsWith(Admission::kScheme))
            std::abort();
        (void)Admission::codeFromText(screen, Admission::typedCodeText(screen, text));
    }
    (void)Admission::isTandrelText(text);
    return 0;
}
