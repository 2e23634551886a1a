#pragma once
// The dialog facility: message dialogs and file choosers. Each runs on the main thread, shows
// its dialog and returns at once; the dialog's callback answers when the user responds, so no
// thread waits on the user.

#include "registry/call.h"
#include "registry/dialog_args.h"

namespace vossel::handlers {

template <MessageForm form>
Reply show_message(Call& call);

extern template Reply show_message<MessageForm::message>(Call& call);
extern template Reply show_message<MessageForm::ask>(Call& call);
extern template Reply show_message<MessageForm::confirm>(Call& call);

Reply dialog_open(Call& call);
Reply dialog_save(Call& call);

}  // namespace vossel::handlers
