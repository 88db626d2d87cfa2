#include "core/git/git_bytes.h"

#include "core/state/errors.h"

#include <QStringDecoder>

namespace quorl::gitbytes {

QString strictUtf8(QByteArrayView bytes, const QString &sentence)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), bytes.size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw FormatError(sentence);
    return text;
}

}  // namespace quorl::gitbytes
