// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "app/views/PathPairLabel.h"
#include "app/views/SmallWidgets.h"

namespace vek {

namespace {

// A line we paint ourselves: its name is the whole text, however much of it is drawn.
class DrawnText : public QAccessibleWidget {
public:
    explicit DrawnText(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
        if (auto* paths = qobject_cast<PathPairLabel*>(widget())) return paths->text();
        if (auto* line = qobject_cast<ElidedLabel*>(widget())) return line->text();
        return {};
    }
};

QAccessibleInterface* ourRoles(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("vek::JobCard")) return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String("vek::PathPairLabel") || className == QLatin1String("vek::ElidedLabel"))
        return new DrawnText(widget);
    if (className == QLatin1String("vek::Spinner")) return new QAccessibleWidget(widget, QAccessible::Animation);
    // The main window (a plain widget holding the view, or the view alone) and the restore window:
    // Qt would call them a client area, which screen readers list as a filler, not as a window.
    const bool ourWindow = className == QLatin1String("vek::RestoreWindow") ||
                           className == QLatin1String("vek::BackupView") || className == QLatin1String("QWidget");
    // Only a window of its own: popups, tool tips and dialogs keep the roles Qt gives them.
    if (ourWindow && widget->isWindow() && widget->windowType() == Qt::Window)
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

}  // namespace

void installAccessibleRoles() {
    static const bool installed = (QAccessible::installFactory(&ourRoles), true);
    (void)installed;
}

}  // namespace vek
