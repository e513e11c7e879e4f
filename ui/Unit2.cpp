#include "Unit2.h"

#include "ui_Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent), Form(new Ui::TForm2) {
    Form->setupUi(this);
    Image1 = Form->Image1;
    Memo2 = Form->Memo2;
    Memo1 = Form->Memo1;
    Button1 = Form->Button1;
    setFixedSize(827, 381);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
}

TForm2::~TForm2() { delete Form; }
