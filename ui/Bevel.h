#pragma once

#include <QFrame>

// An etched line along the top edge of the control, as a divider between groups of controls.
class TBevel : public QFrame {
    Q_OBJECT

public:
    explicit TBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
