import QtQuick
import Talvex
import Talvex.onboarding

// The 24 words again for a signed-in user, behind the passphrase. The controller moves the
// step: 1 asks for the passphrase, 2 shows the words; closing at 2 counts as backed up.
DialogFrame {
    objectName: "backup_phrase_dialog"

    card_width: 460
    body_padding: Theme.spacing_xlarge
    body_spacing: Theme.spacing_medium
    onDismiss: App.close_backup_phrase()

    DialogTitle {
        objectName: "title"
        text: "Backup phrase"
    }

    CellLoader {
        objectName: "prompt_cell"
        active: App.backup_dialog_step === BackupDialogStep.PassphrasePrompt
        sourceComponent: RevealPhrasePrompt {}
    }

    CellLoader {
        objectName: "revealed_cell"
        active: App.backup_dialog_step === BackupDialogStep.WordsShown
        sourceComponent: PhraseRevealedView {}
    }
}
