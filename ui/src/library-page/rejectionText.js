// The text of a rejected native call, for a notification.
export function rejectionText(error) {
  return error instanceof Error ? error.message : String(error);
}
