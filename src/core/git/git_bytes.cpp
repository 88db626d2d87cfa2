#include "core/git/git_bytes.h"

#include "core/platform/path_codec.h"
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

QStringList nulPaths(QByteArrayView bytes)
{
    QStringList paths;
    NulItems items(bytes);
    QByteArrayView item;
    while (items.next(item))
        if (!item.isEmpty())
            paths.append(decodePath(item));
    return paths;
}

QByteArray idLines(const QStringList &ids)
{
    QByteArray input;
    input.reserve(ids.isEmpty() ? 0 : ids.size() * (ids.front().size() + 1));
    for (const QString &id : ids) {
        input += id.toUtf8();
        input += '\n';
    }
    return input;
}

}  // namespace quorl::gitbytes
