#pragma once

#include <QHash>
#include <QString>

namespace brindle {

// The named character references that the highlighter's markup may carry.
class HtmlEntity {
public:
    // From the whole reference ("&quot;") to its character: the 252 entities
    // of HTML 4.01 and "&apos;". Names are matched with their letter case.
    static const QHash<QString, QChar>& characterEntities();
};

}  // namespace brindle
