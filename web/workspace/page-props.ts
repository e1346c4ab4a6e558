/**
 * What the workspace application hands to each of its pages. The pages never change the document
 * themselves: every change goes through `commitChange`, which writes it through the store and
 * replaces the document with the store's answer.
 */
import type { Driver, Trip, Vehicle, WorkspaceCommand, WorkspaceDocument } from '../domain';
import type { UiLanguage } from '../i18n/language';
import type { WorkspaceTexts } from '../i18n/workspace-texts';

/** The record the editor dialog works on; without `record` it creates a new one. */
export type EditorTarget =
  | { type: 'vehicle'; record?: Vehicle }
  | { type: 'driver'; record?: Driver }
  | { type: 'trip'; record?: Trip };

export type EditorType = EditorTarget['type'];

/** Opens the editor dialog; a trip the forms cannot edit is refused with a message instead. */
export type OpenEditor = (target: EditorTarget) => void;

/** Writes one command through the store; resolves true when it was saved. */
export type CommitChange = (command: WorkspaceCommand) => Promise<boolean>;

export interface WorkspacePageProps {
  document: WorkspaceDocument;
  t: WorkspaceTexts;
  language: UiLanguage;
  /** An operation runs: every action button is disabled and forms show their saving state. */
  busy: boolean;
  openEditor: OpenEditor;
  commitChange: CommitChange;
}
