// The baseline for start-up time and memory: a Qt program that shows one
// empty window.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setWindowTitle(QStringLiteral("bare-qt-window"));
  w.resize(308, 125);
  w.show();
  return app.exec();
}
