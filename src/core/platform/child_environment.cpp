/*
 * Copies the process environment into owned entries, dropping the one that holds the key label.
 */
#include "core/platform/child_environment.h"

#include <QByteArrayView>

extern char **environ;

namespace quorl {

std::vector<QByteArray> inheritedEnvironment()
{
    const QByteArrayView withheld = QByteArrayView(keyLabelVariable);
    std::vector<QByteArray> entries;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArrayView text(*entry);
        // The '=' must follow directly, so a longer name such as QUORL_KEY_LABEL_X is kept.
        if (text.startsWith(withheld) && text.size() > withheld.size() && text[withheld.size()] == '=')
            continue;
        entries.emplace_back(text.toByteArray());
    }
    return entries;
}

}  // namespace quorl
