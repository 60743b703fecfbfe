#pragma once

#include "ui/navigation/navigator.h"
#include "ui/screens/people/search_devices_controller.h"

#include <QWidget>

class CustomTextFormField;
class IconButton;
class QStackedLayout;
class TandrelListView;

// The search over the current network's users, devices and groups: a search bar, the three
// sections as the filter includes them, and each row's action. Draws its controller's state.
class SearchDevicesScreen : public QWidget {
    Q_OBJECT
public:
    static QWidget* fromRoute(const RouteSettings& settings);

    // `open`: start the controller at once (tests may drive it themselves).
    explicit SearchDevicesScreen(bool open = true, QWidget* parent = nullptr);

    SearchDevicesController* controller() const { return m_controller; }
    CustomTextFormField* field() const { return m_field; }
    TandrelListView* listView() const { return m_list; }
    IconButton* filterButton() const { return m_filter; }
    // "loading" or "results".
    QString shownArea() const;

    // The filter icon: the "Include:" dialog.
    Route* showFilterOptions();
    // A row as a tap on it.
    void openRow(int row);
    Route* showDeviceOptions(const Device& device);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    SearchDevicesController* m_controller;
    CustomTextFormField* m_field;
    IconButton* m_filter;
    QStackedLayout* m_area;
    QWidget* m_loadingBar;
    TandrelListView* m_list;
    bool m_shownOnce = false;
};
