#pragma once

// Lookups by objectName in the visual tree. Delegates of a Repeater or a list are children of
// what they show in, not QObject children of the page, so findChild misses them.

#include <QList>
#include <QQuickItem>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace mirvo::test {

// Every descendant of `root` with that name, in tree order (root itself excluded).
inline QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        found += itemsNamed(child, name);
    }
    return found;
}

// The first descendant of that name, or null.
inline QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

// The first descendant of that name; a test that needs it cannot go on without it.
inline QQuickItem *requireItem(QQuickItem *root, const QString &name)
{
    QQuickItem *item = itemNamed(root, name);
    if (!item)
        throw std::runtime_error("no item " + name.toStdString());
    return item;
}

// The texts shown under `root`, in tree order: non-empty texts of visible Text items whose
// ancestors up to `root` are visible too.
inline QStringList visibleTexts(QQuickItem *root)
{
    QStringList found;
    for (QQuickItem *child : root->childItems()) {
        if (!child->isVisible())
            continue;
        const QString text = child->property("text").toString();
        if (child->inherits("QQuickText") && !text.isEmpty())
            found.append(text);
        found += visibleTexts(child);
    }
    return found;
}

} // namespace mirvo::test
