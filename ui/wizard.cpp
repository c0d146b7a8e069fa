/*
 * Runs the installer's wizard dialog. On WM_INITDIALOG, WizardDlgProc ticks the option boxes,
 * loads the texts and proposes a folder; ShowPage then places and hides every control group before
 * showing the welcome page. gWizardPage records the page shown and decides what the forward,
 * Cancel and Back commands do. Starting the install posts kExtractMessage, and each step either
 * rearms the one-shot step timer, whose expiry posts the next message, or ends the run. A run ends
 * on the finish page, back on the options page or by closing the dialog, and the shared abort flag
 * holds off steps while the abort question is open.
 */
#include "ui/wizard.h"

#include <cstring>
#include <direct.h>

#include "install/clean_up.h"
#include "install/extraction.h"
#include "install/install_state.h"
#include "install/payload_check.h"
#include "resources/resource_ids.h"
#include "shell/post_install.h"
#include "shell/progman.h"
#include "shell/shell_state.h"
#include "ui/center_window.h"
#include "ui/folder_chooser.h"
#include "ui/progress_display.h"

// Holds LayoutPending until ShowPage sets a real page; only ShowPage assigns it afterwards.
int gWizardPage = LayoutPending;

namespace {

const char kWelcomeText[] =
    "Welcome to the Velk installation program! This program will install Velk v5.81 32bit on your computer.";
const char kCorruptText[] =
    "The installation file seems to be corrupt!\n\n"
    "Please try running the installation program again or download a new version!";
const char kShortcutRetryText[] =
    "There seems to be a problem adding Velk icons to the Program Manager!\n\n"
    "Do you want me to try again?";
const char kAbortQuestion[] = "Are you sure you want to abort the installation?";

// The licence resource is shown up to its first 2900 bytes, and only up to
// its end marker "***".
const int kLicenceBufferSize = 3000;
// Keeps the terminator that SetWizardTexts writes at index 2900 inside the 3000-byte buffer.
const int kLicenceShown = 2900;

// Each group is a run of consecutive control ids from the one named here up to the first id with
// no control; PlaceGroup and ShowControlGroup walk them that way.
const int kGroups[] = {IDC_WELCOME_GROUP, IDC_LICENCE_GROUP, IDC_OPTIONS_GROUP, IDC_PROGRESS_GROUP,
                       IDC_FINISH_GROUP};

// A control's window rectangle in the wizard's client coordinates.
RECT ClientRectOf(HWND wizard, int id)
{
    RECT r = {0, 0, 0, 0};
    GetWindowRect(GetDlgItem(wizard, id), &r);
    // Treats the rectangle as its two corner points, so both corners are converted from screen to
    // wizard client coordinates.
    MapWindowPoints(HWND_DESKTOP, wizard, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// A null caption keeps the button's text; show and enable are set separately, so a button can be
// visible yet disabled, as Install is while installing.
void SetButton(HWND wizard, int id, const char* caption, int show, int enable)
{
    HWND button = GetDlgItem(wizard, id);
    if (caption)
        SetWindowTextA(button, caption);
    ShowWindow(button, show ? SW_SHOW : SW_HIDE);
    EnableWindow(button, enable);
}

void Focus(HWND wizard, int id)
{
    SetFocus(GetDlgItem(wizard, id));
}

// Shows one page group and hides the others; the buttons outside the
// groups are set per page by the caller.
void ShowOnlyGroup(HWND wizard, int shown)
{
    // Hides the other groups before the shown one is made visible.
    for (int group : kGroups)
        if (group != shown)
            ShowControlGroup(wizard, group, 0);
    ShowControlGroup(wizard, shown, 1);
}

// Copies the folder and the three option boxes into the shared install state, then switches to the
// installing page and starts the run.
void StartInstallation(HWND wizard)
{
    GetDlgItemTextA(wizard, IDC_FOLDER, gInstall.installDir, kPathSize);
    gInstall.backupFlag = IsDlgButtonChecked(wizard, IDC_BACKUP) == BST_CHECKED;
    gInstall.keepSettingsFlag = IsDlgButtonChecked(wizard, IDC_KEEP_SETTINGS) == BST_CHECKED;
    gInstall.shortcutsFlag = IsDlgButtonChecked(wizard, IDC_SHORTCUTS) == BST_CHECKED;

    ShowPage(wizard, InstallingPage);
    ResetInstallState();
    UpdateStatusText();
    DrawOverallProgress(NULL, NULL);
    // A result of 2 sends the user back to the options page before any payload check or
    // extraction.
    if (CreateInstallDirectory() == 2) {
        ShowPage(wizard, OptionsPage);
        return;
    }
    Focus(wizard, IDC_CANCEL);
    if (!CheckPayload()) {
        // Nothing has been extracted; a folder this run created goes again.
        CleanUpInstallation();
        EndDialog(wizard, 1);
        return;
    }
    // Only posts the first step; OnExtract takes one step per message, so the dialog keeps
    // handling messages between steps.
    PostMessageA(wizard, kExtractMessage, 0, 0);
}

void OnForward(HWND wizard)
{
    // The forward button's meaning depends on the page shown.
    switch (gWizardPage) {
    case WelcomePage:
        ShowPage(wizard, LicencePage);
        break;
    case LicencePage:
        ShowPage(wizard, OptionsPage);
        break;
    case FinishPage:
        gFinishFlag = 1;
        EndDialog(wizard, 1);
        break;
    case OptionsPage:
        StartInstallation(wizard);
        break;
    default:
        // The installing page's Install button is disabled; a forward
        // command that still arrives (the Enter key) must not start a
        // second run over the one in progress.
        break;
    }
}

void OnCancel(HWND wizard)
{
    // On the finish page this button reads Finish, so it ends the dialog with 1 after reading the
    // help and launch boxes.
    if (gWizardPage == FinishPage) {
        gFinishFlag = 1;
        gHelpFlag = IsDlgButtonChecked(wizard, IDC_READ_HELP) == BST_CHECKED;
        gLaunchFlag = IsDlgButtonChecked(wizard, IDC_LAUNCH) == BST_CHECKED;
        EndDialog(wizard, 1);
        return;
    }
    gInstall.abortFlag = 1;
    // With no installer stream there is no run to clean up; the dialog ends with 0 and abortFlag
    // stays set.
    if (!gInstall.installerStream) {
        EndDialog(wizard, 0);
        return;
    }
    // While the question is open, step messages find the abort flag set
    // and run no step.
    int answer = MessageBoxA(wizard, kAbortQuestion, "Velk Installation Warning", MB_ICONQUESTION | MB_YESNO);
    // A step that arrived while the question was open returned without rearming the timer, so
    // answering No must post a step to resume.
    if (answer == IDNO) {
        gInstall.abortFlag = 0;
        PostMessageA(wizard, kExtractMessage, 0, 0);
        return;
    }
    // Yes removes what the run made and returns to the options page for a new attempt.
    CleanUpInstallation();
    ResetInstallState();
    ShowPage(wizard, OptionsPage);
}

void OnBrowse(HWND wizard)
{
    // The chooser starts from the folder typed in the edit; the edit changes only when the chooser
    // returns OK.
    GetDlgItemTextA(wizard, IDC_FOLDER, gInstall.installDir, kPathSize);
    CharLowerA(gInstall.installDir);
    if (ChooseFolder(wizard)) {
        CharLowerA(gInstall.installDir);
        SetDlgItemTextA(wizard, IDC_FOLDER, gInstall.installDir);
    }
}

// One extraction step; TRUE when the step ended the run.
BOOL OnExtract(HWND wizard)
{
    // Returns without rearming the timer; OnCancel posts a fresh step if the user decides to
    // continue.
    if (gInstall.abortFlag)
        return FALSE;
    switch (ExtractStep()) {
    case NoStep:
        // No installation is extracting (a step timer that outlived an
        // aborted run), or a step is already under way.
        return FALSE;
    case MoreWork:
        // One-shot: the WM_TIMER handler kills it and posts the next step, so steps are spaced by
        // kStepPause, 25 ms.
        SetTimer(wizard, kStepTimer, kStepPause, NULL);
        return FALSE;
    case Finished:
        // A finished run that extracted no file counts as a corrupt installation file: error 14,
        // cleanup, and the dialog ends with 0.
        if (gInstall.fileIndex == 0) {
            CleanUpInstallation();
            ShowInstallError(14, kCorruptText);
            EndDialog(wizard, 0);
        } else if (gWizardPage == InstallingPage) {
            // Retries shortcut creation for as long as it fails and the user answers Yes; No moves
            // to the finish page without shortcuts.
            if (gInstall.shortcutsFlag)
                while (!CreateProgmanShortcuts() &&
                       MessageBoxA(gMainWindow, kShortcutRetryText, "Velk Installation Error [15]",
                                   MB_ICONQUESTION | MB_YESNO) == IDYES) {
                }
            ShowPage(wizard, FinishPage);
        } else {
            // Finishing while the installing page is not shown ends the dialog with 1 instead.
            EndDialog(wizard, 1);
        }
        return TRUE;
    case Failed:
        CleanUpInstallation();
        ShowPage(wizard, OptionsPage);
        return TRUE;
    // Any other step result is handled as an abort.
    default: // Abort
        CleanUpInstallation();
        EndDialog(wizard, 0);
        return TRUE;
    }
}

void OnPaint(HWND wizard)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(wizard, &paint);
    // Draws the wizard icon at the top-left of the IDC_ICON_PLACE control, and redraws the overall
    // progress only while the status control is visible.
    RECT place = ClientRectOf(wizard, IDC_ICON_PLACE);
    HICON icon = LoadIconA(gInstance, MAKEINTRESOURCEA(IDI_WIZARD));
    DrawIcon(dc, place.left, place.top, icon);
    DestroyIcon(icon);
    if (IsWindowVisible(GetDlgItem(wizard, IDC_STATUS)))
        DrawOverallProgress(dc, NULL);
    EndPaint(wizard, &paint);
}

} // namespace

void PlaceGroup(HWND wizard, int firstId)
{
    // Moves every control of the group by one offset and hides it. The group's first control lands
    // at (20,20), at (20,24) for welcome or (20,30) for finish. For example, a first control at
    // (340,60) gives dx 320 and dy 40, and a control at (350,90) moves to (30,50).
    RECT r = ClientRectOf(wizard, firstId);
    int dx = r.left - 20, dy = r.top - 20;
    if (firstId == IDC_WELCOME_GROUP) {
        dy = r.top - 24;
    } else if (firstId == IDC_FINISH_GROUP) {
        dy = r.top - 30;
    } else if (firstId == IDC_PROGRESS_GROUP) {
        // Centred across the client area, in the place of the options'
        // check boxes.
        RECT client;
        GetClientRect(wizard, &client);
        // Centres the first control: with a client width of 400 and a control width of 300 its new
        // left is 200 - 150 = 50.
        dx = r.left - (client.right / 2 - (r.right - r.left) / 2);
        // Puts the first control's top at IDC_BACKUP's current top.
        dy = r.top - ClientRectOf(wizard, IDC_BACKUP).top;
    }
    for (int id = firstId; GetDlgItem(wizard, id); id++) {
        RECT c = ClientRectOf(wizard, id);
        SetWindowPos(GetDlgItem(wizard, id), NULL, c.left - dx, c.top - dy, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    }
}

void ShowControlGroup(HWND wizard, int firstId, int show)
{
    for (int id = firstId; GetDlgItem(wizard, id); id++) {
        // These two are never shown or enabled here; only their rectangles are used when the bars
        // are drawn.
        if (id == IDC_FILE_BAR || id == IDC_OVERALL_BAR)
            continue; // they only lend their rectangles to the bars
        HWND control = GetDlgItem(wizard, id);
        if (show) {
            // Enables before showing and hides before disabling, so no control is visible while
            // disabled mid-switch.
            EnableWindow(control, TRUE);
            ShowWindow(control, SW_SHOWNORMAL);
        } else {
            ShowWindow(control, SW_HIDE);
            EnableWindow(control, FALSE);
        }
    }
}

void InvalidateControl(HWND wizard, int id)
{
    RECT r;
    GetWindowRect(GetDlgItem(wizard, id), &r);
    POINT topLeft = {r.left, r.top};
    ScreenToClient(wizard, &topLeft);
    // The control's rectangle in client coordinates; TRUE erases that background on the next
    // paint.
    RECT area = {topLeft.x, topLeft.y, topLeft.x + (r.right - r.left), topLeft.y + (r.bottom - r.top)};
    InvalidateRect(wizard, &area, TRUE);
}

void SetWizardTexts(HWND wizard)
{
    SetWindowTextA(wizard, kInstallerCaption);
    SetDlgItemTextA(wizard, IDC_WELCOME_TEXT, kWelcomeText);

    static char licence[kLicenceBufferSize];
    // The static buffer is cleared on each call, so a resource shorter than 2900 bytes stays
    // terminated.
    memset(licence, 0, sizeof licence);
    // Type 10 is RT_RCDATA.
    HRSRC found = FindResourceA(gInstance, MAKEINTRESOURCEA(IDR_LICENCE), MAKEINTRESOURCEA(10));
    HGLOBAL loaded = found ? LoadResource(gInstance, found) : NULL;
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : NULL;
    // Without the licence resource, the licence control keeps its dialog-template text.
    if (!text)
        return;
    DWORD size = SizeofResource(gInstance, found);
    // A 5000-byte resource copies only its first 2900 bytes.
    memcpy(licence, text, size < static_cast<DWORD>(kLicenceShown) ? size : kLicenceShown);
    licence[kLicenceShown] = '\0';
    // Cuts the text at the first "***", dropping the marker and everything after it.
    char* end = strstr(licence, "***");
    if (end)
        *end = '\0';
    SetDlgItemTextA(wizard, IDC_LICENCE_TEXT, licence);
}

void SetDefaultInstallDir(HWND wizard)
{
    char folder[kLongTextSize];
    GetModuleFileNameA(gInstance, folder, kLongTextSize - 1);
    CharLowerA(folder);
    // The drive letter, colon and backslash of the installer's own path stay.
    folder[3] = '\0'; // the drive root, such as c:\ .
    char windows[MAX_PATH];
    // If the installer sits on a drive that is not fixed, the Windows directory's drive is used
    // instead. An installer at d:\setup.exe on a removable drive with Windows in c:\windows
    // proposes c:\Velk. If the Windows directory cannot be read, the installer's drive stays.
    if (GetDriveTypeA(folder) != DRIVE_FIXED && GetWindowsDirectoryA(windows, MAX_PATH)) {
        wsprintfA(folder, "%c%c\\", windows[0], windows[1]);
        CharLowerA(folder);
        // _chdrive counts drives from 1 for a, so c becomes 3.
        _chdrive(folder[0] - 'a' + 1);
    }
    lstrcatA(folder, "Velk");
    SetDlgItemTextA(wizard, IDC_FOLDER, folder);
}

void ShowPage(HWND wizard, int page)
{
    // The first call lays out and hides every group once, then shows the welcome page.
    if (page == LayoutPending) {
        for (int group : kGroups)
            PlaceGroup(wizard, group);
        for (int group : kGroups)
            ShowControlGroup(wizard, group, 0);
        page = WelcomePage;
    }
    // Any other page number only repaints and leaves gWizardPage unchanged.
    if (page > FinishPage || page < WelcomePage) {
        UpdateWindow(wizard);
        return;
    }
    gWizardPage = page;
    // Each page switch clears the overall fill and the status text and invalidates both bars.
    gInstall.overallFill = 0;
    SetDlgItemTextA(wizard, IDC_STATUS, "Scanning files...");
    InvalidateControl(wizard, IDC_OVERALL_BAR);
    InvalidateControl(wizard, IDC_FILE_BAR);

    // The first three pages differ only in their group, the two buttons'
    // captions and the focus.
    struct SimplePage {
        int group;
        const char* forward;
        const char* cancel;
        int focus;
    };
    // Indexed by page number, so the order must match WelcomePage 0, LicencePage 1 and OptionsPage
    // 2.
    static const SimplePage kSimplePages[] = {
        {IDC_WELCOME_GROUP, "&Next >", "Cancel", IDC_FORWARD},
        {IDC_LICENCE_GROUP, "&Yes", "&No", IDC_LICENCE_TEXT},
        {IDC_OPTIONS_GROUP, "&Install", "Cancel", IDC_FORWARD},
    };

    switch (page) {
    case WelcomePage:
    case LicencePage:
    case OptionsPage: {
        const SimplePage& p = kSimplePages[page];
        ShowOnlyGroup(wizard, p.group);
        SetButton(wizard, IDC_BACK, NULL, 0, 0);
        SetButton(wizard, IDC_FORWARD, p.forward, 1, 1);
        SetButton(wizard, IDC_CANCEL, p.cancel, 1, 1);
        Focus(wizard, p.focus);
        break;
    }
    case InstallingPage:
        // The folder stays in view; the options give way to the progress.
        ShowControlGroup(wizard, IDC_WELCOME_GROUP, 0);
        ShowControlGroup(wizard, IDC_LICENCE_GROUP, 0);
        // Browse stays visible but disabled; only ids from IDC_OPTIONS_HINT to IDC_OPTIONS_READY
        // are hidden.
        ShowWindow(GetDlgItem(wizard, IDC_BROWSE), SW_SHOW);
        EnableWindow(GetDlgItem(wizard, IDC_BROWSE), FALSE);
        for (int id = IDC_OPTIONS_HINT; id <= IDC_OPTIONS_READY; id++) {
            ShowWindow(GetDlgItem(wizard, id), SW_HIDE);
            EnableWindow(GetDlgItem(wizard, id), FALSE);
        }
        ShowControlGroup(wizard, IDC_FINISH_GROUP, 0);
        ShowControlGroup(wizard, IDC_PROGRESS_GROUP, 1);
        SetButton(wizard, IDC_BACK, NULL, 0, 0);
        SetButton(wizard, IDC_FORWARD, "&Install", 1, 0);
        SetButton(wizard, IDC_CANCEL, "Abort", 1, 1);
        Focus(wizard, IDC_CANCEL);
        break;
    case FinishPage:
        MessageBeep(0);
        ShowOnlyGroup(wizard, IDC_FINISH_GROUP);
        SetButton(wizard, IDC_BACK, NULL, 0, 0);
        SetButton(wizard, IDC_FORWARD, NULL, 0, 0);
        SetButton(wizard, IDC_CANCEL, "&Finish", 1, 1);
        Focus(wizard, IDC_CANCEL);
        break;
    }
    UpdateWindow(wizard);
}

INT_PTR CALLBACK WizardDlgProc(HWND wizard, UINT message, WPARAM wParam, LPARAM)
{
    switch (message & 0xFFFF) {
    case WM_INITDIALOG:
        gInstall.wizard = wizard;
        CheckDlgButton(wizard, IDC_BACKUP, BST_CHECKED);
        CheckDlgButton(wizard, IDC_KEEP_SETTINGS, BST_CHECKED);
        CheckDlgButton(wizard, IDC_SHORTCUTS, BST_CHECKED);
        CheckDlgButton(wizard, IDC_READ_HELP, BST_UNCHECKED);
        CheckDlgButton(wizard, IDC_LAUNCH, BST_UNCHECKED);
        ConnectDecoderToFileBar();
        SetWizardTexts(wizard);
        SetDefaultInstallDir(wizard);
        ShowPage(wizard, LayoutPending);
        // Returning FALSE keeps the dialog manager from choosing the focus; WM_SHOWWINDOW gives it
        // to the forward button.
        return FALSE;
    case WM_SHOWWINDOW:
        CenterOnDesktop(wizard);
        Focus(wizard, IDC_FORWARD);
        return FALSE;
    case WM_PAINT:
        OnPaint(wizard);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_FORWARD:
            OnForward(wizard);
            return TRUE;
        case IDC_CANCEL:
            OnCancel(wizard);
            return TRUE;
        case IDC_BACK:
            // Back is hidden and disabled on every page, so this runs only for a command that
            // arrives anyway.
            if (gWizardPage > WelcomePage)
                ShowPage(wizard, gWizardPage - 1);
            return FALSE;
        case IDC_BROWSE:
            OnBrowse(wizard);
            return FALSE;
        }
        return FALSE;
    case WM_SYSCOMMAND:
        // Turns the close box into a posted Cancel, so closing goes through OnCancel's abort
        // question or finish handling.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            PostMessageA(wizard, WM_COMMAND, IDC_CANCEL, 0);
            return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        if (wParam == kStepTimer) {
            KillTimer(wizard, kStepTimer);
            PostMessageA(wizard, kExtractMessage, 0, 0);
        }
        return FALSE;
    case kExtractMessage:
        // The step's result becomes the dialog procedure's result.
        return OnExtract(wizard);
    }
    // Any message not handled above records the handle if WM_INITDIALOG has not yet done so.
    if (!gInstall.wizard)
        gInstall.wizard = wizard;
    return FALSE;
}
