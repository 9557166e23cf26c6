#include "ui/widgets/controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVariantAnimation>

#include "ui/widgets/layout.h"

namespace wendrel::ui {
namespace {

namespace Style = WendrelStyle;

constexpr int symbolGap = 6;

void beginControl(QPainter& painter, const QWidget& control) {
    painter.setRenderHint(QPainter::Antialiasing);
    if (!control.isEnabled()) painter.setOpacity(Style::disabledOpacity);
}

// The highlight under the pointer, and the ring for whoever came by keyboard.
void paintAttention(QPainter& painter, const QWidget& control, double radius, bool pressed, QColor ring = Style::tint) {
    if (control.isEnabled() && (pressed || control.underMouse())) {
        paintPlate(painter, control.rect(), radius, faded(Style::primary, pressed ? 0.13 : 0.055));
    }
    if (control.hasFocus() && control.window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(control.rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

// Centres the capitals, so that the line stays put when another script's font joins in.
void paintLine(QPainter& painter, int left, int height, const QString& text, QColor color) {
    painter.setPen(color);
    painter.drawText(left, (height + painter.fontMetrics().capHeight() + 1) / 2, text);
}

struct ButtonColors {
    QColor fill, border, text;
};

ButtonColors colorsOf(Role role) {
    switch (role) {
    case Role::bordered: return {Style::white, Style::outline, Style::primary};
    case Role::prominent: return {Style::tint, Qt::transparent, Style::white};
    case Role::destructive: return {Style::white, Style::outline, Style::red};
    case Role::warning: return {faded(Style::red, 0.08), Qt::transparent, Style::red};
    case Role::signIn: return {Qt::black, Qt::transparent, Style::white};
    case Role::plain: return {Qt::transparent, Qt::transparent, Style::secondary};
    case Role::link: break;
    }
    return {Qt::transparent, Qt::transparent, Style::tint};
}

class Button : public QPushButton {
public:
    Button(ButtonLook look, Action action) : look_(std::move(look)) {
        setFont(look_.font.resolved());
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        setAutoDefault(false);
        setSizePolicy(look_.fillsWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
        if (look_.role == Role::link) setCursor(Qt::PointingHandCursor);
        connect(this, &QPushButton::clicked, this, [this, action = std::move(action)] {
            redrawSoon(this);
            action();
        });
    }

    QSize sizeHint() const override {
        return {text().isEmpty() ? look_.height : contentWidth() + 2 * look_.padding, look_.height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    int symbolSize() const { return look_.symbol.empty() ? 0 : look_.font.size + 3; }
    int textOffset() const { return symbolSize() + (look_.symbol.empty() || text().isEmpty() ? 0 : symbolGap); }
    int contentWidth() const { return textOffset() + fontMetrics().horizontalAdvance(text()); }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return click();
        QPushButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        beginControl(painter, *this);
        const ButtonColors colors = colorsOf(look_.role);
        paintPlate(painter, rect(), look_.radius, colors.fill, colors.border);
        paintAttention(painter, *this, look_.radius, isDown(),
                       colors.fill == Style::tint ? Style::primary : Style::tint);
        const int left = (width() - contentWidth()) / 2;
        if (const int size = symbolSize()) {
            paintSymbol(painter, QRect(left, (height() - size) / 2, size, size), look_.symbol, colors.text);
        }
        paintLine(painter, left + textOffset(), height(), text(), colors.text);
    }

    const ButtonLook look_;
};

class SidebarRow : public Button {
public:
    SidebarRow(std::string symbol, Action action)
        : Button({.symbol = std::move(symbol), .height = 38, .radius = 10, .fillsWidth = true}, std::move(action)) {
        setCheckable(true);
    }

private:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        constexpr int size = 20;
        QPainter painter(this);
        beginControl(painter, *this);
        if (isChecked()) paintPlate(painter, rect(), look_.radius, faded(Style::tint, 0.12));
        paintAttention(painter, *this, look_.radius, isDown());
        paintSymbol(painter, QRect(look_.padding, (height() - size) / 2, size, size), look_.symbol,
                    isChecked() ? Style::tint : Style::secondary);
        paintLine(painter, 2 * look_.padding + size, height(), text(), isChecked() ? Style::tint : Style::primary);
    }
};

class Switch : public QCheckBox {
public:
    explicit Switch(Setter set) : set_(std::move(set)) {
        setFixedSize(34, 20);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        slide_.setDuration(120);
        slide_.setStartValue(0.0);
        slide_.setEndValue(1.0);
        connect(&slide_, &QVariantAnimation::valueChanged, this, [this] { update(); });
        connect(this, &QCheckBox::toggled, this, [this] {
            if (isVisible()) slide_.start();
        });
    }

private:
    bool hitButton(const QPoint&) const override { return true; }
    void nextCheckState() override { set_(!isChecked()); }
    void paintEvent(QPaintEvent*) override {
        constexpr double inset = 2;
        QPainter painter(this);
        beginControl(painter, *this);
        const double travelled = slide_.state() == QVariantAnimation::Running ? slide_.currentValue().toDouble() : 1;
        const double radius = height() / 2.0, knob = height() - 2 * inset;
        const double left = inset + (width() - height()) * (isChecked() ? travelled : 1 - travelled);
        paintPlate(painter, rect(), radius, isChecked() ? Style::tint : Style::outline.darker(106));
        paintAttention(painter, *this, radius, isDown(), Style::primary);
        painter.setOpacity(1);
        paintPlate(painter, QRectF(left, inset, knob, knob), knob / 2, Style::white);
    }

    Setter set_;
    QVariantAnimation slide_;
};

class Picker : public QComboBox {
public:
    Picker() {
        setFixedSize(240, 28);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        setItemDelegate(new QStyledItemDelegate(this));
        view()->setStyleSheet("QListView::item { padding: 5px 8px; }");
    }

    QSize sizeHint() const override { return size(); }
    QSize minimumSizeHint() const override { return size(); }

private:
    // Scrolling the page past a picker must not change its setting.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void paintEvent(QPaintEvent*) override {
        constexpr int radius = 7, padding = 10, arrow = 14;
        QPainter painter(this);
        beginControl(painter, *this);
        paintPlate(painter, rect(), radius, Style::white, Style::outline);
        paintAttention(painter, *this, radius, false);
        paintSymbol(painter, QRect(width() - padding - arrow, (height() - arrow) / 2, arrow, arrow), "chevron.down",
                    Style::secondary);
        paintLine(painter, padding, height(),
                  fontMetrics().elidedText(currentText(), Qt::ElideRight, width() - 3 * padding - arrow),
                  Style::primary);
    }
};

QPushButton* titled(Text title, QPushButton* widget) {
    ui::bind(widget, [=] { widget->setText(title.shown()); });
    return widget;
}

void present(QComboBox& box, const Choices& choices) {
    QStringList wanted, present;
    for (const std::string& title : choices.titles) wanted << QString::fromStdString(title);
    for (int index = 0; index < box.count(); ++index) present << box.itemText(index);
    if (wanted != present) {
        box.clear();
        box.addItems(wanted);
    }
    if (box.currentIndex() != choices.selected) box.setCurrentIndex(choices.selected);
}

}  // namespace

QPushButton* button(Text title, Action action, ButtonLook look) {
    return titled(std::move(title), new Button(std::move(look), std::move(action)));
}

QPushButton* symbolButton(Text title, Action action, ButtonLook look) {
    auto* widget = new Button(std::move(look), std::move(action));
    named(title, widget);
    ui::bind(widget, [=] { widget->setToolTip(title.shown()); });
    return widget;
}

QWidget* copyButton(Text value) {
    return button({"복사", "Copy", "コピー", "复制"}, [value] { QApplication::clipboard()->setText(value.shown()); });
}

QWidget* sidebarRow(Text title, std::string symbol, Condition selected, Action action) {
    auto* widget = new SidebarRow(std::move(symbol), std::move(action));
    ui::bind(widget, [=] { widget->setChecked(selected()); });
    return titled(std::move(title), widget);
}

QWidget* toggleSwitch(Text name, Condition value, Setter set) {
    auto* widget = new Switch(std::move(set));
    ui::bind(widget, [=] { widget->setChecked(value()); });
    return named(std::move(name), widget);
}

QWidget* toggle(Text title, Condition value, Setter set) {
    return row(12, {label(title), toggleSwitch(title, std::move(value), std::move(set))});
}

QWidget* picker(Text title, std::function<Choices()> choices, std::function<void(int)> select) {
    auto* box = new Picker;
    ui::bind(box, [=] { present(*box, choices()); });
    QObject::connect(box, &QComboBox::activated, box, std::move(select));
    // On this platform a screen reader takes a combo box's name from the label that it is the buddy of.
    auto* name = static_cast<QLabel*>(label(title));
    name->setBuddy(box);
    return row(12, {name, named(title, box)});
}

QWidget* languageSetting() {
    static const std::vector<std::string> settings{"system", "ko", "en", "ja", "zh-Hans"};
    const auto choices = [] {
        const auto chosen = std::ranges::find(settings, wire::LanguagePreferences::shared().setting()());
        return Choices{{wire::L("시스템 설정 따르기", "System default", "システムに合わせる", "跟随系统"), "한국어",
                        "English", "日本語", "简体中文"},
                       chosen == settings.end() ? -1 : static_cast<int>(chosen - settings.begin())};
    };
    return picker({"언어", "Language", "言語", "语言"}, choices,
                  [](int index) { wire::LanguagePreferences::shared().select(settings.at(index)); });
}

void showMenu(QWidget* anchor, const std::vector<MenuItem>& items) {
    auto* menu = new QMenu(anchor);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QString(R"(
        QMenu { padding: 5px; border: 1px solid %1; background: white; }
        QMenu::item { padding: 6px 14px; border-radius: 5px; }
        QMenu::item:selected { color: white; background: %2; }
        QMenu::item:default:!selected { color: %3; }
        QMenu::separator { height: 1px; margin: 5px 8px; background: %1; })")
                            .arg(Style::outline.name(), Style::tint.name(), Style::red.name()));
    for (const MenuItem& item : items) {
        QAction* entry = item.action ? menu->addAction(QString::fromStdString(item.title), anchor, item.action)
                                     : menu->addSeparator();
        // The one state of a single item that a style sheet can see.
        if (item.destructive) menu->setDefaultAction(entry);
    }
    menu->popup(anchor->mapToGlobal(QPoint(anchor->width() - menu->sizeHint().width(), anchor->height())));
}

}  // namespace wendrel::ui
