// The one window: a sidebar of sections, the chosen section, and the sheets that the model asks for.
#pragma once

#include <QDialog>
#include <QPointer>

#include "ui/view_context.h"

namespace wendrel::ui {

enum class HostSection { overview, devices, settings, about };

class HostWindow : public QWidget {
public:
    explicit HostWindow(const ViewContext& context);

    void select(HostSection section);
    void setVisible(bool visible) override;

private:
    QWidget* sidebar();
    QWidget* detail();
    QWidget* page(HostSection section);
    void followSheets();

    const ViewContext& context_;
    HostSection section_ = HostSection::overview;
    QPointer<QDialog> setup_, updateNotice_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace wendrel::ui
