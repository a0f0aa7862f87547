/** The version tag shown in the top bar and the settings' about card (package.json's version). */
export const VERSION_LABEL = `V${__ORVANTA_VERSION__} 正式版`;
