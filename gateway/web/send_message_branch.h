// The message branches a send-message request may select, known to the choice and to the branches alike.
#pragma once

// The message branches a request may select, first match wins.
enum class SendMessageBranch {
  RingTone,
  PictureMessage,
  Ems,
  VoiceMail,
  AdvancedWapPush,
  WapPush,
  Mms,
  MmsNotification,
  WapBookmark,
  OtaFiles,
  OtaBrowserSettings,
  OtaSyncMLSettings,
  OtaWirelessVillageSettings,
  OmaProvisioningSettings,
  TextOrBinarySms,
};
