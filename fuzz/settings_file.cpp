// The settings file as the settings manager reads it (parse, older layout migrated, record
// read), and the sealed-token reader. Properties: a record that reads writes back to a text
// that reads to the same record; a sealed token opens only with its key, to what was sealed.
#include "core/settings.h"
#include "core/token_cipher.h"
#include "fuzz_check.h"

#include <cstdint>

using namespace orva::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    QString problem;
    if (const auto settings = settingsFromFileText(QByteArrayView(text, qsizetype(size)), &problem)) {
        const std::string written = settings->toJson().dump(2);
        const auto again = settingsFromFileText(QByteArrayView(written.data(), qsizetype(written.size())), &problem);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *settings);
    } else {
        FUZZ_CHECK(!problem.isEmpty());
    }

    static const QByteArray key = newTokenKey();
    static const QByteArray otherKey = newTokenKey();
    const QString stored = QString::fromUtf8(text, qsizetype(size));
    (void)openToken(key, stored);
    (void)openToken(key, QLatin1String(kSealedTokenPrefix) + stored);
    const QString sealed = sealToken(key, stored);
    if (!stored.isEmpty()) {
        FUZZ_CHECK(isSealedToken(sealed));
        FUZZ_CHECK(openToken(key, sealed) == stored);
        FUZZ_CHECK(!openToken(otherKey, sealed));
    }
    return 0;
}
