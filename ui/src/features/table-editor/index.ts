// The table data editor's public face; it joins the object tabs through ./register.ts.
export { TableDataEditor, type TableDataEditorProps } from './components/TableDataEditor';
